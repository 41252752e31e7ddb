/*
 * Keeps the project as a tree of a root, workspaces and screens, and moves it to and from XML.
 * Each tree item owns its record, and the root's record is also FProject, whose values fill a
 * fixed list of property rows. ClearProject has to build the tree first; ReadGeneral then fills
 * it, making and wiring the screens, and WriteGeneral walks the same tree back out. Picking a node
 * puts its rows into a property grid that project and screens share. A screen closed by itself, by
 * the button or with its workspace leaves through DeleteScreenNode.
 */
#include "FormProject.h"
#include "NumberText.h"

#include "ClsAddons.h"

#include "ClsRunUI.h"
#include "ClsMainSettings.h"
#include "ClsValueList.h"
#include "Clsworkspacemanager.h"
#include "FormSceduleLog.h"
#include "FormRUI.h"
#include "FormShellDialogs.h"
#include "FaultPoint.h"
#include "Formmsg.h"
#include "MemoryRoom.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QPointer>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace vqx::app {

namespace {

const char* const kTraceFile = "FormProject";

QString U(const char* s)
{
    return QString::fromUtf8(s);
}

// A node that owns its record.
class TProjectItem : public QTreeWidgetItem {
public:
    // The item owns the record from here on, so a pointer got from RecordOf is good only as long
    // as the item lives.
    explicit TProjectItem(TProjectInfo* record) : Record(record) {}
    std::unique_ptr<TProjectInfo> Record;
};

// One row before it is made. Options give the row a choice list; an empty list leaves it without
// one.
struct TRowSpec {
    int Kind, Category;
    const char* Name;
    const char* Value;
    std::vector<const char*> Options;
};

// The 14 rows of the project's property list; positions are fixed.
const TRowSpec kRows[] = {
    {pkCategory, 0, "일반사항", "", {}},
    {pkEdit, 0, "프로젝트명", "제목없음", {}},
    {pkEdit, 0, "회사명", "", {}},
    {pkEdit, 0, "담당자", "", {}},
    {pkEdit, 0, "설명", "", {}},
    {pkCategory, 1, "데이터 파일", "", {}},
    {pkEditButton, 1, "데이터 폴더", "", {}},
    {pkButton, 1, "데이터 파일 생성 규칙", "", {}},
    {pkCategory, 2, "로그 예약", "", {}},
    {pkButton, 2, "예약 설정", "", {}},
    {pkList, 2, "예약 적용", "", {"해제", "적용"}},
    {pkCategory, 3, "실행 모드", "", {}},
    {pkList, 3, "실행모드", "", {"없음", "연결", "실행", "로그"}},
    {pkList, 3, "레이아웃", "", {"기본", "런타임", "현재 레이아웃"}},
};

// Project texts by row: name, then the options' first text.
struct TRowText {
    // FirstOption -1 means the row has no options to translate. For example {12, 46, 42, 4} names
    // row 12 with text 46 and takes its four options from texts 42 to 45.
    int Row, Name, FirstOption, Options;
};
const TRowText kRowTexts[] = {
    {0, 6, -1, 0},  {1, 7, -1, 0},  {2, 9, -1, 0},  {3, 10, -1, 0}, {4, 11, -1, 0},
    {5, 12, -1, 0}, {6, 13, -1, 0}, {7, 14, -1, 0}, {8, 35, -1, 0}, {9, 35, -1, 0},
    {10, 36, 38, 2}, {11, 41, -1, 0}, {12, 46, 42, 4}, {13, 47, 48, 3},
};

// Token captions of the name-rule dialog (tokens 0 to 6); token 4 is shown as "-".
const int kTokenTexts[] = {23, 24, 25, 26, -1, 27, 40};
// Indexed by token like kTokenTexts, so both tables need the same seven places in the same order.
const char* const kTokenFallback[] = {"Ask", "Sequence", "Date Time", "Project Name", "-", "Space", "Date"};

// A number of the project file, read as every stored number is (a text past an int is none).
int ToInt(const char* text, int fallback) { return text ? TypedIntOr(text, fallback) : fallback; }

}  // namespace

// Builds the bar, the tree and the property rows, but no project nodes; those come with
// ClearProject. The rows are made once here and live until the destructor, so a new project
// changes their values and not the rows themselves.
TfrmProject::TfrmProject(QWidget* owner) : QWidget(owner)
{
    setObjectName("TfrmProject");
    setWindowTitle(U("프로젝트"));
    auto* bar = new QWidget(this);
    auto* barLay = new QHBoxLayout(bar);
    barLay->setContentsMargins(2, 2, 2, 2);
    btnDel = new QToolButton(bar);
    btnDel->setObjectName("btnDel");
    btnDel->setText(U("삭제"));
    btnDel->setEnabled(false);
    btnPropConf = new QToolButton(bar);
    btnPropConf->setObjectName("btnPropConf");
    btnPropConf->setText(U("속성"));
    btnPropConf->setEnabled(false);
    btnPropConf->hide();
    connect(btnPropConf, &QToolButton::clicked, this, [] { RunPrjConfig(ProgramFolder()); });
    btnShow = new QToolButton(bar);
    btnShow->setObjectName("btnShow");
    btnShow->setText(U("보기"));
    btnShow->setPopupMode(QToolButton::InstantPopup);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    for (int i = 0; i < 3; ++i) {
        QAction* a = PopupMenu1->addAction(QString());
        a->setObjectName(QStringLiteral("miShow%1").arg(i));
        a->setCheckable(true);
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, i] {
            // With no ShowMode bound the pick has nowhere to go, and the tree stays in mode 1,
            // small icons.
            if (ShowMode)
                *ShowMode = i;
            ApplyShowMode();
        });
    }
    PopupMenu1->actions()[0]->setText("Text");
    PopupMenu1->actions()[1]->setText("Icon 16");
    PopupMenu1->actions()[2]->setText("Icon 32");
    // The checks are set at each opening because a click toggles a checkable action by itself:
    // picking the mode already in use would otherwise leave it unchecked.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        const int mode = ShowMode ? *ShowMode : 1;
        for (QAction* a : PopupMenu1->actions())
            a->setChecked(a->data().toInt() == mode);
    });
    btnShow->setMenu(PopupMenu1);
    barLay->addWidget(btnDel);
    barLay->addWidget(btnPropConf);
    barLay->addStretch();
    barLay->addWidget(btnShow);
    vst = new TPickTree(this);
    vst->setObjectName("vst");
    vst->setColumnCount(2);
    vst->setHeaderLabels({"Type", "File"});
    vst->setColumnWidth(0, 190);
    vst->setColumnWidth(1, 100);
    vst->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(bar);
    lay->addWidget(vst);
    TimerClosePin = new QTimer(this);
    TimerClosePin->setObjectName("TimerClosePin");
    TimerClosePin->setInterval(1);
    TimerClosePin->setSingleShot(true);
    connect(TimerClosePin, &QTimer::timeout, this, &TfrmProject::TimerClosePinTimer);
    connect(btnDel, &QToolButton::clicked, this, &TfrmProject::btnDelClick);
    // Only a row the operator picks takes the grid: the focus arriving is no pick.
    connect(vst, &TPickTree::currentItemPicked, this, &TfrmProject::vstChange);
    // Clicking the row that is already current does not change the current item, so clicks are
    // wired too and bring its rows back into the grid.
    connect(vst, &QTreeWidget::itemClicked, this, &TfrmProject::vstChange);
    connect(vst, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        // The menu is that of the current row; p only places it, translated from the viewport to
        // the screen.
        TProjectInfo* r = RecordOf(vst->currentItem());
        if (r && r->Popup)
            r->Popup->popup(vst->viewport()->mapToGlobal(p));
    });
    connect(vst, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        TProjectInfo* r = RecordOf(item);
        if (r && r->Kind == TProjectInfo::kScreen && r->Window) {
            r->Window->raise();
            r->Window->show();
            OnModified(this);
        }
    });
    BuildPropertyList();
    LoadNameRuleCaptions();
}

TfrmProject::~TfrmProject()
{
    TimerClosePin->stop();
    // The grid works on Rows by pointer, so it has to let go before the rows are deleted. If it
    // shows another list, that list is not ours and stays.
    if (Grid && Grid->GetSourceList() == &Rows) {
        Grid->OnChangeProp = TPropChangeEvent();
        Grid->Clear();
    }
    vst->clear();
    // Rows holds plain pointers, so its entries are deleted by hand before the list is emptied.
    for (int i = Rows.Count - 1; i >= 0; --i)
        delete Rows.Items[i];
    Rows.Clear();
}

// Appends one row per entry of kRows, so a row's index in Rows is its position in that table.
// ShowProjectInfo, OnPropertyChange and kRowTexts address the rows by these numbers, for example 6
// for the data folder and 12 for the run mode; a row put in between means changing all of them.
void TfrmProject::BuildPropertyList()
{
    for (const TRowSpec& s : kRows) {
        auto* r = new TPropValue(s.Kind, s.Category, s.Name, s.Value);
        r->Enabled = true;
        r->Expanded = true;
        if (!s.Options.empty()) {
            TStrings items;
            for (const char* o : s.Options)
                items.push_back(o);
            r->SetItems(items);
            r->ItemIndex = 0;
        }
        Rows.Add(r);
    }
}

// Gives the language text at index, or the fallback when the index is negative or past the loaded
// table, so a shorter table still leaves every caption filled where a fallback is given.
QString TfrmProject::Text(int index, const char* fallback) const
{
    return index >= 0 && index < ProjectTexts.Count ? QString::fromStdString(ProjectTexts.Items[index]) : U(fallback);
}

void TfrmProject::LoadNameRuleCaptions()
{
    NameRuleCaptions = ReadNameRuleTemplates(ProgramFolder() + "config.ini");
}

// Writes the rule as bracketed captions joined by plus signs. With neither config captions nor
// language texts, {2, 4, 3} gives "[Date Time] + [-] + [Project Name]". A token outside the tables
// is shown as its number, so -1 gives "[-1]".
std::string TfrmProject::NameRuleText(const std::vector<int>& rule) const
{
    std::string out;
    for (size_t i = 0; i < rule.size(); ++i) {
        const int t = rule[i];
        std::string caption;
        if (t >= 0 && t < int(NameRuleCaptions.size()))
            caption = NameRuleCaptions[t];
        else if (t >= 0 && t < 7)
            // No caption from "config.ini": the name-rule dialog's own text of the token.
            caption = kTokenTexts[t] < 0 ? "-" : Text(kTokenTexts[t], kTokenFallback[t]).toStdString();
        else
            caption = std::to_string(t);
        if (i)
            out += " + ";
        out += "[" + caption + "]";
    }
    return out;
}

// Answers null for a null item and for an item that is not a TProjectItem, so callers can pass
// currentItem() or child() unchecked and test only the result.
TProjectInfo* TfrmProject::RecordOf(const QTreeWidgetItem* item)
{
    auto* p = dynamic_cast<const TProjectItem*>(item);
    return p ? p->Record.get() : nullptr;
}

QTreeWidgetItem* TfrmProject::RootNode() const
{
    return vst->topLevelItemCount() ? vst->topLevelItem(0) : nullptr;
}

// Takes the record over: it must come from new and must not be freed by the caller once the item
// is made. A null parent makes a top-level item, which ClearProject uses for the root.
QTreeWidgetItem* TfrmProject::AddNode(QTreeWidgetItem* parent, TProjectInfo* record)
{
    auto* item = new TProjectItem(record);
    item->setText(0, QString::fromStdString(record->Caption));
    item->setText(1, QString::fromStdString(record->SecondText));
    if (parent)
        parent->addChild(item);
    else
        vst->addTopLevelItem(item);
    StyleItem(item);
    return item;
}

// Derives font, texts and icon from the record, so a change is made in the record first and then
// shown by calling this.
void TfrmProject::StyleItem(QTreeWidgetItem* item) const
{
    TProjectInfo* r = RecordOf(item);
    if (!r)
        return;
    QFont f = vst->font();
    if (r->Kind == TProjectInfo::kRoot) {
        f.setBold(true);
        item->setForeground(0, Qt::blue);
    } else if (r->Kind != TProjectInfo::kScreen) {
        // Bold marks a branch that has children, so a parent has to be styled again after a child
        // is added to it.
        f.setBold(item->childCount() > 0);
    }
    item->setFont(0, f);
    item->setText(0, QString::fromStdString(r->Caption));
    // While a screen has a window, its title is shown in place of the stored SecondText.
    item->setText(1, r->Window ? r->Window->windowTitle() : QString::fromStdString(r->SecondText));
    // Mode 0 shows no icons, 2 shows the large ones and any other value the small ones. ImageIndex
    // counts in both lists alike.
    const int mode = ShowMode ? *ShowMode : 1;
    const std::vector<QImage>& list = mode == 2 ? ImageList32 : ImageList16;
    if (mode != 0 && r->ImageIndex >= 0 && r->ImageIndex < int(list.size()))
        item->setIcon(0, QIcon(QPixmap::fromImage(list[r->ImageIndex])));
    else
        item->setIcon(0, QIcon());
}

void TfrmProject::ApplyShowMode()
{
    const int mode = ShowMode ? *ShowMode : 1;
    vst->setIconSize(mode == 2 ? QSize(32, 32) : QSize(16, 16));
    QTreeWidgetItemIterator it(vst);
    for (; *it; ++it)
        StyleItem(*it);
}

// Looks for the address among the tree's items and does not read through it, so a handle whose
// node has been deleted can still be asked about.
bool TfrmProject::KnownItem(const QTreeWidgetItem* item) const
{
    if (!item)
        return false;
    for (QTreeWidgetItemIterator it(vst); *it; ++it)
        if (*it == item)
            return true;
    return false;
}

// ---------------------------------------------------------------- clear, read and write

void TfrmProject::ClearProject()
{
    // A close still waiting would name a screen of the project that is being dropped.
    TimerClosePin->stop();
    FClosing = nullptr;
    // Clearing the tree can move its current item; FInSelect keeps vstChange from answering while
    // the nodes are going.
    FInSelect = true;
    vst->clear();
    FInSelect = false;
    auto* root = new TProjectInfo;
    root->Kind = TProjectInfo::kRoot;
    root->Name = root->Caption = Text(2, "제목없음").toStdString();
    // Kept so that SetLocalText can tell an untouched default name from one the operator typed,
    // and translate only the former.
    DefaultName = root->Name;
    // Only borrowed: the root item made next owns the record. Each clear makes a new one, which is
    // how an open dialog notices that its project has gone.
    FProject = root;
    QTreeWidgetItem* rootItem = AddNode(nullptr, root);
    auto* spaces = new TProjectInfo;
    spaces->Kind = TProjectInfo::kWorkSpace;
    spaces->Caption = Text(3, "작업공간").toStdString();
    QTreeWidgetItem* spacesItem = AddNode(rootItem, spaces);
    // The first workspace is part of every project, so its node is made here at index 0 and
    // ReadGeneral only renames it.
    auto* first = new TProjectInfo;
    first->Kind = TProjectInfo::kWorkSpace;
    first->Caption = WorkSpaces ? WorkSpaces->GetName(0).toStdString() : std::string();
    AddNode(spacesItem, first);
    spacesItem->setExpanded(true);
    // These become children 1 and 2 of the root, with texts 4 and 5. Though hidden they hold their
    // places, which SetLocalText counts on when it takes text 3 + i for child i.
    for (int k : {TProjectInfo::kHiddenA, TProjectInfo::kHiddenB}) {
        auto* h = new TProjectInfo;
        h->Kind = k;
        h->Caption = Text(k == TProjectInfo::kHiddenA ? 4 : 5, "").toStdString();
        AddNode(rootItem, h)->setHidden(true);
    }
    rootItem->setExpanded(true);
    StyleItem(spacesItem);
    ShowProjectInfo();
    FInSelect = true;
    vst->setCurrentItem(rootItem);
    FInSelect = false;
    ShowRootRows();
    // The records that held indices into these lists went with the tree, so both can start again
    // from 0.
    ImageList16.clear();
    ImageList32.clear();
    Schedule.Clear();
    // ShowProjectInfo ran before the schedule was cleared, so the row is set once more.
    Rows.Items[10]->ItemIndex = Schedule.Active;
    ShowScheduleSummary();
}

void TfrmProject::ShowRootRows()
{
    if (CaptionEdit)
        CaptionEdit->setText("    " + Text(0, "프로젝트"));
    if (!Grid)
        return;
    Grid->SetLock(false);
    // A screen's rows may have been in the grid with another handler or none, so the project's own
    // is bound each time its rows go in; without it edits would not reach FProject.
    Grid->OnChangeProp = TPropChangeEvent::Of<&TfrmProject::OnPropertyChange>(this);
    Grid->OnEnterIndex = {};
    Grid->SetItem(&Rows, true);
}

// Copies FProject into the rows; edits travel the other way in OnPropertyChange. The rows are
// addressed by their fixed positions, and the grid is not repainted here.
void TfrmProject::ShowProjectInfo()
{
    if (!FProject)
        return;
    FProject->Caption = FProject->Name;
    if (QTreeWidgetItem* root = RootNode())
        StyleItem(root);
    Rows.Items[1]->SetValue(FProject->Name);
    Rows.Items[2]->SetValue(FProject->Company);
    Rows.Items[3]->SetValue(FProject->Worker);
    Rows.Items[4]->SetValue(FProject->Description);
    Rows.Items[6]->SetValue(FProject->DataFolder);
    Rows.Items[7]->SetValue(NameRuleText(FProject->NameRule));
    Rows.Items[10]->ItemIndex = Schedule.Active;
    Rows.Items[12]->ItemIndex = FProject->RunMode;
    Rows.Items[13]->ItemIndex = FProject->Layout;
}

// Sums up the schedule as active rows over all rows: two active out of five read "예약 : 2/5" when
// no language text is loaded.
void TfrmProject::ShowScheduleSummary()
{
    Rows.Items[9]->SetValue((Text(37, "예약") + " : " + QString::number(Schedule.ActiveCount()) + "/" +
                             QString::number(Schedule.Rows.Count))
                                .toStdString());
    if (Grid)
        Grid->update();
}

// Writes the project values, the workspace names and the screens into three nodes made by the
// caller. FProject is read without a check, so ClearProject must have run before.
void TfrmProject::WriteGeneral(pugi::xml_node general, pugi::xml_node uiList, pugi::xml_node workSpace) const
{
    const TProjectInfo& p = *FProject;
    general.append_child("Name").text() = p.Name.c_str();
    general.append_child("Company").text() = p.Company.c_str();
    general.append_child("Worker").text() = p.Worker.c_str();
    general.append_child("Description").text() = p.Description.c_str();
    general.append_child("DataFolder").text() = p.DataFolder.c_str();
    general.append_child("DeskLayout").text() = DeskLayout;
    // Every number is followed by a comma, so {2, 4, 3} is stored as "2,4,3,". ReadGeneral takes
    // just what stands before a comma, so the last one is needed as well.
    std::string rule;
    for (int t : p.NameRule)
        rule += std::to_string(t) + ",";
    general.append_child("NameRule").text() = rule.c_str();
    general.append_child("FileType").text() = p.FileType;
    general.append_child("RunMode").text() = p.RunMode;
    Schedule.WriteXML(general.append_child("Schedule"));
    general.append_child("Layout").text() = p.Layout;
    // The layout bytes are stored only for layout 2, the project's own; they go as base64 because
    // XML text cannot hold raw bytes.
    if (p.Layout == 2)
        general.append_child("LayoutData").text() = LayoutStream.toBase64().constData();

    // Without a workspace manager the project still counts one workspace, written with an empty
    // name.
    const int count = WorkSpaces ? WorkSpaces->GetCount() : 1;
    workSpace.append_attribute("WorkSpaceNum") = count;
    for (int i = 0; i < count; ++i)
        workSpace.append_child("WorkSpace").text() =
            (WorkSpaces ? WorkSpaces->GetName(i) : QString()).toUtf8().constData();

    // Workspace nodes are numbered without gaps, so the first index that has no node ends the
    // walk.
    for (int w = 0;; ++w) {
        QTreeWidgetItem* ws = GetWorkSpaceNode(w);
        if (!ws)
            break;
        for (int i = 0; i < ws->childCount(); ++i) {
            TProjectInfo* r = RecordOf(ws->child(i));
            if (!r || r->Kind != TProjectInfo::kScreen || !r->Instance)
                continue;
            pugi::xml_node ui = uiList.append_child("UI");
            r->Instance->WriteConfig(ui);
            // The number is where the window stands now. On loading, ReadGeneral picks the
            // workspace by it, so it has to follow the order of the names written above.
            ui.append_attribute("TabIndex") = WorkSpaces && r->Window ? WorkSpaces->IndexOfForm(r->Window) : 0;
        }
    }
}

// Fills the project that ClearProject left: first the values, then the workspaces, then the
// screens, which find their workspace by number. One screen that fails does not end the load. The
// result counts what was refused for want of memory and what has no library here, with the first
// loading reason noted.
vqx::host::TLoadShortfall TfrmProject::ReadGeneral(pugi::xml_node general, pugi::xml_node uiList,
                                                  pugi::xml_node workSpace)
{
    TProjectInfo& p = *FProject;
    auto text = [&general](const char* name) { return std::string(general.child(name).text().get()); };
    p.Name = text("Name");
    p.Company = text("Company");
    p.Worker = text("Worker");
    p.Description = text("Description");
    p.DataFolder = text("DataFolder");
    DeskLayout = ToInt(general.child("DeskLayout").text().get(), 0);
    p.NameRule.clear();
    const std::string rule = text("NameRule");
    size_t from = 0;
    // Each comma closes one token: "2,4," gives 2 and 4, and text behind the last comma is
    // dropped. A token that is no number becomes -1 and so keeps its place in the rule.
    for (size_t comma; (comma = rule.find(',', from)) != std::string::npos; from = comma + 1)
        p.NameRule.push_back(ToInt(rule.substr(from, comma - from).c_str(), -1));
    p.FileType = ToInt(general.child("FileType").text().get(), 0);
    p.RunMode = ToInt(general.child("RunMode").text().get(), 0);
    p.Layout = ToInt(general.child("Layout").text().get(), 0);
    if (p.Layout == 2) {
        const char* stored = general.child("LayoutData").text().get();
        // Strict decoding makes damaged text fail as a whole instead of yielding altered bytes;
        // LayoutStream then keeps what it held.
        const auto decoded = QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
        if (*stored && decoded)
            LayoutStream = *decoded;
    }
    ShowProjectInfo();
    Schedule.ReadXML(general.child("Schedule"));
    // The rows were filled before the schedule was read, so its row takes the new value now.
    Rows.Items[10]->ItemIndex = Schedule.Active;
    ShowScheduleSummary();

    std::vector<std::string> refused;  // what did not open for want of memory, a line each
    int unnamed = 0;                   // those whose line could not be kept either
    int index = 0;
    bool spacesRefused = false;
    for (pugi::xml_node c = workSpace.first_child(); c; c = c.next_sibling()) {
        // Only elements count: a comment between them must not move the numbers that the screens'
        // TabIndex refers to.
        if (c.type() != pugi::node_element)
            continue;
        const QString name = QString::fromUtf8(c.text().get());
        if (index == 0) {
            if (WorkSpaces)
                WorkSpaces->SetName(0, name);
            if (QTreeWidgetItem* n = GetWorkSpaceNode(0)) {
                RecordOf(n)->Caption = name.toStdString();
                StyleItem(n);
            }
        } else if (NewWorkSpace) {
            // A workspace that cannot be made leaves its screens, and those of every later one
            // (whose numbers would shift), to the first one.
            try {
                // After one refusal the later ones are refused too. If workspace 2 of 0 to 3
                // fails, 3 is not made either: it would become number 2 and draw the screens meant
                // for the missing one.
                if (spacesRefused || !RoomForScreen())
                    throw std::bad_alloc();
                if (TScrollBox* box = NewWorkSpace(name))
                    AddWorkSpace(box, name);
            } catch (const std::bad_alloc&) {
                spacesRefused = true;
                try {
                    refused.push_back(RefusalLine("Workspace", name.toStdString()));
                } catch (...) {
                    ++unnamed;
                }
            }
        }
        ++index;
    }

    bool any = false;
    std::vector<QWidget*> canvases;  // where screens were placed, cleared once all are
    const auto refuse = [&](pugi::xml_node u, TPinzVqx* i) noexcept {
        try {
            refused.push_back(RefusalLine("Screen", ScreenCaption(u, i)));
        } catch (...) {
            ++unnamed;
        }
    };
    // Screens whose library is not installed here (a project made where it was): the project
    // lacks them, and the panel names each.
    std::vector<std::string> missing;
    int notInstalled = 0;
    std::string notLoaded;
    const auto lack = [&](pugi::xml_node u, int type, const std::vector<TPinzLoadFailure>* failures) noexcept {
        // Counted before any text is made, so the total holds even if there is no memory left for
        // the line.
        ++notInstalled;
        try {
            if (notLoaded.empty() && failures && !failures->empty())
                notLoaded = NoReaderReason(failures);
            missing.push_back("Screen \"" + ScreenCaption(u, nullptr) + "\" (type " + std::to_string(type) +
                              ") could not be opened: " + NoReaderReason(failures));
        } catch (...) {
        }
    };
    for (pugi::xml_node ui = uiList.first_child(); ui; ui = ui.next_sibling()) {
        if (ui.type() != pugi::node_element)
            continue;
        any = true;
        int tab = ToInt(ui.attribute("TabIndex").value(), 0);
        QTreeWidgetItem* wsNode = GetWorkSpaceNode(tab);
        TScrollBox* box = WorkSpaces ? WorkSpaces->GetBox(tab) : CurrentBox;
        if (!wsNode || (WorkSpaces && !box)) {
            // A workspace index the project does not have: the screen goes to the first one.
            TRACE_PLACE("TfrmProject::ReadGeneral", kTraceFile);
            TraceMessage(2, "TabIndex %d names no workspace : screen placed in workspace 0", tab);
            tab = 0;
            wsNode = GetWorkSpaceNode(0);
            box = WorkSpaces ? WorkSpaces->GetBox(0) : CurrentBox;
        }
        // WireScreen puts the window on CurrentBox's canvas, so the box has to be the screen's own
        // workspace before the screen is made; HostControl is set to the same canvas.
        if (box)
            CurrentBox = box;
        if (RunUI && CurrentBox) {
            RunUI->HostControl = CurrentBox->Canvas();
            if (std::find(canvases.begin(), canvases.end(), CurrentBox->Canvas()) == canvases.end())
                canvases.push_back(CurrentBox->Canvas());
        }
        TPinzVqx* inst = nullptr;
        bool page = false;
        // An ID child element gives the type of a screen to be made now. Without one, the ID
        // attribute names a registered page whose instance already exists and is only looked up.
        const int type = ToInt(ui.child("ID").text().get(), -1);
        if (!RunUI)
            continue;
        if (type != -1) {
            // Qt's widgets cannot be undone when their own making runs out of memory: a screen is
            // not begun without room for its windows.
            if (!RoomForScreen()) {
                refuse(ui, nullptr);
                continue;
            }
            try {
                inst = RunUI->CreateRunPinByType(type);
            } catch (const std::bad_alloc&) {
                refuse(ui, nullptr);
                continue;
            }
            if (!inst) {
                lack(ui, type, &RunUI->LoadFailures);
                continue;
            }
        } else {
            const int pageType = ToInt(ui.attribute("ID").value(), -1);
            if (pageType == -1)
                continue;
            inst = RunUI->GetRegisterPinByType(pageType);
            if (!inst) {
                lack(ui, pageType, nullptr);  // its device's plug-in did not load
                continue;
            }
            // A page has a single instance, so a second entry for it would put two nodes over the
            // same one.
            if (IsScreenInTree(inst))
                continue;
            page = true;
        }
        if (!wsNode)
            continue;
        QTreeWidgetItem* item = nullptr;
        try {
            auto rec = std::make_unique<TProjectInfo>();
            rec->Kind = TProjectInfo::kScreen;
            rec->Caption = rec->SecondText = inst->GetName() ? inst->GetName() : "";
            rec->Instance = inst;
            rec->Settings = ui;
            // A screen answers its view's pointer through the argument.
            void* view = nullptr;
            inst->Connect(&view);
            item = AddNode(wsNode, rec.get());
            TProjectInfo* wired = rec.release();  // the tree's item owns it now
            wsNode->setExpanded(true);
            StyleItem(wsNode);
            WireScreen(item, wired, true);
            // Registered pages, whether named by the attribute or known to RunUI, do not read
            // their settings here.
            if (!page && !RunUI->IsRegisterPin(inst))
                inst->ReadConfig(ui, prtRunScreen);
            wired->Popup = static_cast<QMenu*>(SendPinDevice(inst, PD_GET_POPUP_MENU, intptr_t(item)).Data);
            // A screen that arrives during a run joins it at once.
            if (RunUI->Running())
                RunUI->RunView(inst);
            // AddNode styled the item before it had a window or an icon, so title and icon are put
            // in now.
            StyleItem(item);
        } catch (...) {
            // A screen that fails while it is made or wired goes whole; the load goes on with
            // the others, and the operator is told which did not open.
            refuse(ui, inst);
            UndoScreen(item, inst, page);
        }
    }
    // Each screen was placed as it was read, and a least size that grew then could clear only
    // the screens read before it.
    for (QWidget* canvas : canvases)
        TFormRUI::KeepClearOnceAllPlaced(canvas);
    if (any)
        if (QTreeWidgetItem* spaces = RootNode() ? RootNode()->child(0) : nullptr)
            spaces->setExpanded(true);
    if (RunUI)
        RunUI->ResetRegisterPinz();
    if (QTreeWidgetItem* root = RootNode()) {
        // The selection is made quietly, and ShowRootRows below fills the grid in place of
        // vstChange.
        FInSelect = true;
        vst->setCurrentItem(root);
        FInSelect = false;
    }
    ShowRootRows();
    // If only unnamed refusals were counted the list is empty, and TellScreensRefused shows its
    // fixed line.
    if (!refused.empty() || unnamed)
        TellScreensRefused(refused);
    for (const std::string& line : missing) {
        TRACE_PLACE("TfrmProject::ReadGeneral", kTraceFile);
        TraceMessage(2, "%s", line.c_str());
        if (Tell)
            Tell(4, line);
    }
    return {int(refused.size()) + unnamed, notInstalled, notLoaded};
}

// True means refused, and the operator has been told; false means there is room and the caller may
// go on. If even the line cannot be made, the list stays empty and a fixed text is shown.
bool TfrmProject::RefuseWorkSpaceWithoutRoom(const QString& name)
{
    if (RoomForScreen())
        return false;
    std::vector<std::string> lines;
    try {
        lines.push_back(RefusalLine("Workspace", name.toStdString()));
    } catch (...) {
    }
    TellScreensRefused(lines);
    return true;
}

bool TfrmProject::RoomForScreen()
{
    // A negative figure counts as room enough; otherwise at least kScreenRoom has to be left.
    const long long room = vqx::RecordRoom();
    return room < 0 || room >= kScreenRoom;
}

// Takes the first that is not empty: the stored caption, the instance's name, or the stored type,
// as in "screen 12". The instance may be null when the screen was never made.
std::string TfrmProject::ScreenCaption(pugi::xml_node ui, TPinzVqx* inst)
{
    if (const char* caption = ui.child("Caption").text().get(); *caption)
        return caption;
    if (inst && inst->GetName() && *inst->GetName())
        return inst->GetName();
    return std::string("screen ") + ui.child("ID").text().get();
}

// Takes back a screen that got only part of the way. With an item, DeleteScreenNode removes node
// and instance together; without one, the instance alone is freed unless it is a page. It runs
// inside the callers' catch blocks, so it lets nothing escape.
void TfrmProject::UndoScreen(QTreeWidgetItem* item, TPinzVqx* inst, bool page) noexcept
{
    try {
        if (item) {
            TProjectInfo* rec = RecordOf(item);
            // The page's instance lives on with its owner, so its window is hidden instead of
            // being destroyed.
            if (page && rec && rec->Window)
                rec->Window->hide();
            // A page stays its owner's; a screen is freed with its library.
            DeleteScreenNode(item, false, false);
        } else if (inst && !page && RunUI) {
            RunUI->DeleteRunPin(inst);
        }
    } catch (...) {
        // Nothing more can be given back; what is left stays out of the tree.
    }
}

std::string TfrmProject::RefusalLine(const char* what, const std::string& name)
{
    return std::string(what) + " \"" + name + "\" could not be opened: out of memory";
}

void TfrmProject::TellScreensRefused(const std::vector<std::string>& names) noexcept
{
    try {
        // An empty list means the lines themselves could not be made; throwing leads to the same
        // fixed text as a failure further down.
        if (names.empty())
            throw std::bad_alloc();
        std::string text;
        for (const std::string& line : names)
            text += (text.empty() ? "" : "\n") + line;
        TRACE_PLACE("TfrmProject::ReadGeneral", kTraceFile);
        TraceMessage(2, "%s", text.c_str());
        OpenMsgNotify(text, "OK", this);
    } catch (...) {
        // Not even the text could be made: the box's own fall-back line.
        OpenMsgNotify("Screens could not be opened: out of memory", "OK", this);
    }
}

// ---------------------------------------------------------------- screens

void TfrmProject::AddIcons(TProjectInfo* rec)
{
    const QImage* icon = rec->Instance ? rec->Instance->GetIcon() : nullptr;
    if (!icon || icon->isNull())
        return;
    // Both lists grow together, so one index serves both. Deleting a screen leaves its pictures in
    // place, which keeps the indices of the other records right until ClearProject empties the
    // lists.
    rec->ImageIndex = int(ImageList32.size());
    ImageList32.push_back(icon->scaled(32, 32));
    ImageList16.push_back(icon->scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Gives the screen its callbacks and takes its window into the workspace. loading is true from
// ReadGeneral; OnRuiAdded passes false because it sends the language and the IO tree itself.
void TfrmProject::WireScreen(QTreeWidgetItem* item, TProjectInfo* rec, bool loading)
{
    vqx::FaultPoint("WireScreen");
    TPinzVqx* inst = rec->Instance;
    IProjectTree* tree = this;
    if (loading) {
        SendPinDevice(inst, PD_SET_IO_TREE, 0, 0, {}, DAQTree);
        SendPinDevice(inst, PD_SET_LANGUAGE, 0, 0, {}, RuiNode ? RuiNode.internal_object() : nullptr);
    }
    TCloseEvent close = TCloseEvent(
        [](void* self, void* sender, int flag) {
            static_cast<TfrmProject*>(self)->OnRuiClose(static_cast<TPinzVqx*>(sender), flag);
        },
        this);
    // The item's address goes along as the screen's handle for its node. Handles that come back to
    // SelectNode or RepaintNode are looked up in the tree before they are used.
    const TPinDevice d27 = SendPinDevice(inst, PD_SET_CLOSE_EVENT, intptr_t(item), intptr_t(tree), {}, &close);
    // A screen that keeps no window leaves the closure's address in Data.
    if (d27.Data && d27.Data != &close) {
        rec->Window = static_cast<QWidget*>(d27.Data);
        // During a load a window that already has a parent stays where it is; a newly added screen
        // is moved to the current canvas in any case.
        if (CurrentBox && (!loading || !rec->Window->parentWidget()))
            rec->Window->setParent(CurrentBox->Canvas());
        rec->Window->show();
        rec->Window->raise();
        // Told of moves only once it stands where the screen put it: showing it delivers the
        // moves made while it was hidden.
        if (rec->Window->inherits("TFormRUI"))
            static_cast<TFormRUI*>(rec->Window.data())->OnBoundsChange = TBoundsChangeEvent(
                [](void* self, void* sender) {
                    auto* p = static_cast<TfrmProject*>(self);
                    if (p->OnFormMoved)
                        p->OnFormMoved(static_cast<QWidget*>(sender));
                },
                this);
    }
    TActiveEvent select = TActiveEvent(
        [](void* self, void* node) {
            auto* p = static_cast<TfrmProject*>(self);
            p->SelectNode(reinterpret_cast<intptr_t>(node));
        },
        this);
    SendPinDevice(inst, PD_SET_SELECT_EVENT, intptr_t(item), intptr_t(tree), {}, &select);
    AddIcons(rec);
}

// Puts a newly added screen into the current workspace, or into the first when the current one has
// no node. registered is 1 for a page, which is also entered in RunUI's list and belongs to an
// owner that frees it.
void TfrmProject::OnRuiAdded(TPinzVqx* instance, int registered)
{
    if (!instance || !FProject)
        return;
    TRACE_PLACE("TfrmProject::OnRuiAdded", kTraceFile);
    TraceMessage(0, "Rui Add : %d ---------------- ", registered);
    const int current = WorkSpaces ? WorkSpaces->GetCurrent() : 0;
    QTreeWidgetItem* ws = GetWorkSpaceNode(current);
    if (!ws)
        ws = GetWorkSpaceNode(0);
    if (!ws)
        return;
    if (RunUI && CurrentBox)
        RunUI->HostControl = CurrentBox->Canvas();
    auto* rec = new TProjectInfo;
    rec->Kind = TProjectInfo::kScreen;
    rec->Caption = rec->SecondText = instance->GetName() ? instance->GetName() : "";
    rec->Instance = instance;
    QTreeWidgetItem* item = AddNode(ws, rec);
    try {
        instance->Connect(nullptr);
        if (registered == 1 && RunUI)
            RunUI->AddRegisterPin(instance);
        instance->SetActive(TActiveEvent::Of<&TfrmProject::OnRuiActive>(this));
        if (RunUI)
            instance->SetPropChangeResult(TPropChangeEvent::Of<&TRunUI::OnPropChangeResult>(RunUI));
        const TPinDevice d15 =
            SendPinDevice(instance, PD_SET_LANGUAGE, 0, 0, {}, RuiNode ? RuiNode.internal_object() : nullptr);
        // The reply is the language node again when the screen has nothing to add. Any other
        // pointer is the owner, which DeleteScreenNode needs later to free the page and its
        // library.
        if (d15.Data != (RuiNode ? RuiNode.internal_object() : nullptr))
            rec->Owner = static_cast<TTagedRUIPin*>(d15.Data);
        WireScreen(item, rec, false);
        // A page opened from its row brings no place of its own: it goes where it covers no
        // screen of the workspace.
        if (registered == 1 && rec->Window && rec->Window->inherits("TFormRUI"))
            static_cast<TFormRUI*>(rec->Window.data())->PlaceClearOfOthers();
        rec->Popup = static_cast<QMenu*>(SendPinDevice(instance, PD_GET_POPUP_MENU, intptr_t(item)).Data);
        SendPinDevice(instance, PD_SET_IO_TREE, 0, 0, {}, DAQTree);
        ws->setExpanded(true);
        StyleItem(ws);
        StyleItem(item);
        OnModified(this);
        if (RunUI && RunUI->Running())
            RunUI->RunView(instance);
    } catch (const std::bad_alloc&) {
        // Not left half wired: the screen goes whole and the operator is told.
        std::vector<std::string> names;
        // The line is made before UndoScreen, which frees the record that holds the caption.
        try {
            names.push_back(RefusalLine("Screen", rec->Caption));
        } catch (...) {
        }
        UndoScreen(item, instance, registered == 1);
        TellScreensRefused(names);
    } catch (const std::exception& e) {
        OpenMsgNotify(e.what(), "OK", this);
    }
}

void TfrmProject::OnRuiActive(void*)
{
    btnDel->setEnabled(true);
}

// Only notes which screen closes and starts the timer. The notice comes from the screen itself, so
// deleting it here would pull it away under its own call; TimerClosePinTimer does it once that
// call has returned.
void TfrmProject::OnRuiClose(TPinzVqx* instance, int flag)
{
    FClosing = instance;
    FCloseFlag = flag;
    TimerClosePin->start();
}

void TfrmProject::ForgetShown(TPinzVqx* instance)
{
    if (!instance)
        return;
    // Taken before ForgetSelected, which may empty the grid: the caption still has to be cleared
    // in that case.
    const bool shown = Grid && instance->PropList && Grid->GetSourceList() == instance->PropList;
    if (RunUI)
        RunUI->ForgetSelected(instance);
    // Forgetting the selection may have let the grid go already.
    if (shown && Grid->GetSourceList() == instance->PropList) {
        Grid->OnChangeProp = TPropChangeEvent();
        Grid->Clear();
    }
    // The title named the screen whose rows went.
    if (shown && CaptionEdit)
        CaptionEdit->clear();
}

// Removes one screen with its node. viaOwner lets a page's owner free it and release its library,
// and callClose has the owner told first; without viaOwner the page stays with its owner. The item
// and its record are deleted in each case, so neither may be used after the call.
void TfrmProject::DeleteScreenNode(QTreeWidgetItem* item, bool viaOwner, bool callClose)
{
    TProjectInfo* rec = RecordOf(item);
    if (!rec)
        return;
    TPinzVqx* inst = rec->Instance;
    // Comes first because it reads the instance's PropList, which has to be out of the grid before
    // the instance is freed.
    ForgetShown(inst);
    if (inst && RunUI && !RunUI->DeleteRunPin(inst)) {
        // A registered page: it leaves the list, so no later notice reaches it.
        RunUI->RemoveRegisterPin(inst);
        if (viaOwner && rec->Owner) {
            TTagedRUIPin* owner = rec->Owner;
            if (callClose)
                owner->OnClose(inst, 0);
            if (owner->DeleteFunc)
                owner->DeleteFunc(inst);
            // The library is released last, after the close and delete calls to the owner, and
            // through a local copy of the handle.
            TModuleHandle module = owner->Module;
            FreeDllHandle(&module);
        }
    }
    delete item;
}

void TfrmProject::TimerClosePinTimer()
{
    TimerClosePin->stop();
    QTreeWidgetItem* item = FindScreenNode(FClosing);
    TPinzVqx* closing = FClosing;
    // Cleared before the work starts, so the instance is not named any longer once it is deleted.
    // The lookup above finds nothing if the node went while the timer was pending.
    FClosing = nullptr;
    if (!item || !closing)
        return;
    // Flag 0 has the owner free a page; any other flag leaves the page with its owner. The owner's
    // OnClose is not called, since the screen announced the closing itself.
    DeleteScreenNode(item, FCloseFlag == 0, false);
    if (QTreeWidgetItem* root = RootNode()) {
        // FInSelect mutes the tree's own signal, so SetSelectedNode runs once, by the call below.
        FInSelect = true;
        vst->setCurrentItem(root);
        FInSelect = false;
        SetSelectedNode(root);
    }
    OnModified(this);
}

void TfrmProject::btnDelClick()
{
    QTreeWidgetItem* item = vst->currentItem();
    TProjectInfo* rec = RecordOf(item);
    if (!rec || rec->Kind != TProjectInfo::kScreen)
        return;
    QTreeWidgetItem* parent = item->parent();
    const int at = parent ? parent->indexOfChild(item) : -1;
    // Picked before the deletion, after which item is gone. Of screens A, B and C, deleting B
    // selects A; deleting A, which has nothing above it, leaves no selection.
    QTreeWidgetItem* above = parent && at > 0 ? parent->child(at - 1) : nullptr;
    FInSelect = true;
    DeleteScreenNode(item, true, true);
    if (above) {
        vst->setCurrentItem(above);
        FInSelect = false;
        SetSelectedNode(above);
        btnDel->setEnabled(true);
        vst->setFocus();
    } else {
        vst->setCurrentItem(nullptr);
        FInSelect = false;
        btnDel->setEnabled(false);
    }
    OnModified(this);
}

// Searches the workspaces in order by instance address, without reading the instance, and ends at
// the first workspace number that has no node.
QTreeWidgetItem* TfrmProject::FindScreenNode(TPinzVqx* instance) const
{
    if (!instance)
        return nullptr;
    for (int w = 0;; ++w) {
        QTreeWidgetItem* ws = GetWorkSpaceNode(w);
        if (!ws)
            return nullptr;
        for (int i = 0; i < ws->childCount(); ++i) {
            TProjectInfo* r = RecordOf(ws->child(i));
            if (r && r->Kind == TProjectInfo::kScreen && r->Instance == instance)
                return ws->child(i);
        }
    }
}

std::vector<TPinzVqx*> TfrmProject::Screens() const
{
    std::vector<TPinzVqx*> out;
    for (int w = 0; QTreeWidgetItem* ws = GetWorkSpaceNode(w); ++w)
        for (int i = 0; i < ws->childCount(); ++i)
            if (TProjectInfo* r = RecordOf(ws->child(i)); r && r->Instance)
                out.push_back(r->Instance);
    return out;
}

// Works on the current row, because SetSelectedNode binds this handler when it puts the selected
// screen's rows into the grid.
void TfrmProject::OnScreenRenamed(const std::string& name)
{
    QTreeWidgetItem* item = vst->currentItem();
    TProjectInfo* r = RecordOf(item);
    if (!r)
        return;
    r->SecondText = name;
    StyleItem(item);
    OnModified(this);
}

void TfrmProject::vstChange()
{
    // Code that moves the current row sets FInSelect and calls SetSelectedNode itself where the
    // grid should follow, so just the operator's picks get through here.
    if (!FInSelect)
        SetSelectedNode(vst->currentItem());
}

// Fills the grid and the caption for a node but does not move the tree's current row; callers do
// that. An item without a record only disables the delete button and leaves the grid as it is.
void TfrmProject::SetSelectedNode(QTreeWidgetItem* item)
{
    btnDel->setEnabled(false);
    TProjectInfo* r = RecordOf(item);
    if (!r)
        return;
    TRACE_PLACE("TfrmProject::SetSelectedNode", kTraceFile);
    TraceMessage(0, "SEL : %d", r->Kind);
    if (r->Kind == TProjectInfo::kRoot) {
        ShowRootRows();
        return;
    }
    if (CaptionEdit)
        CaptionEdit->clear();
    // The project's handlers are taken off with its rows, so later changes in the grid are not
    // written to FProject. A workspace node stops here with an empty grid.
    if (Grid) {
        Grid->SetLock(false);
        Grid->OnChangeProp = {};
        Grid->OnEnterIndex = {};
        Grid->Clear();
    }
    if (r->Kind == TProjectInfo::kScreen && r->Instance) {
        btnDel->setEnabled(true);
        if (CaptionEdit)
            CaptionEdit->setText("     Run UI");
        if (RunUI) {
            RunUI->OnRename = TRunUI::TRename::Of<&TfrmProject::OnScreenRenamed>(this);
            RunUI->SetPropertyList(Grid, r->Instance);
        }
    }
}

// The node number comes from a screen and may be out of date, so it is checked against the tree
// before anything is read through it.
void TfrmProject::SelectNode(intptr_t node)
{
    auto* item = reinterpret_cast<QTreeWidgetItem*>(node);
    if (!KnownItem(item))
        return;
    FInSelect = true;
    vst->setCurrentItem(item);
    FInSelect = false;
    SetSelectedNode(item);
}

intptr_t TfrmProject::SelectedNode() const
{
    return reinterpret_cast<intptr_t>(vst->currentItem());
}

void TfrmProject::RepaintNode(intptr_t node)
{
    auto* item = reinterpret_cast<QTreeWidgetItem*>(node);
    if (KnownItem(item))
        StyleItem(item);
}

void TfrmProject::ShowDataDirDialog(const QString& start)
{
    // Opened without a nested loop: the choice is taken when the dialog closes.
    auto* dlg = new TfrmDataDir(this, start);
    dlg->SetTexts(Text(28, "데이터 폴더"), Text(21, "OK"), Text(22, "Cancel"), Text(29, "폴더 만들기"));
    // Remembered so that the answer can be matched to the project it was asked for: ClearProject
    // puts a new record in FProject, and the folder is then dropped.
    TProjectInfo* project = FProject;
    OpenForAnswer(dlg, this, [this, dlg, project](int rc) {
        if (rc != QDialog::Accepted || project != FProject || !FProject)
            return;  // the project changed meanwhile
        // At most 255 characters are kept, so a path of 300 loses its last 45.
        const std::string folder = dlg->Folder().left(255).toStdString();
        Rows.Items[6]->SetValue(folder);
        FProject->DataFolder = folder;
        if (Grid)
            Grid->update();
        OnModified(this);
    });
}

void TfrmProject::ShowScheduleDialog()
{
    // Opened without a nested loop; the dialog edits the rows in place, so Cancel keeps its edits.
    auto* dlg = new TfrmSceduleLog(this);
    dlg->SetLocalText(ScheduleTexts ? *ScheduleTexts : TTList<std::string>());
    dlg->SetSchedule(&Schedule);
    OpenForAnswer(dlg, this, [this](int rc) {
        if (rc != QDialog::Accepted)
            return;
        ShowScheduleSummary();
        OnModified(this);
    });
}

// index is the row's place in Rows and kind tells what the operator did. A pair that no branch
// names changes nothing, so a heading row can send events without effect. Most branches copy the
// row into FProject or the schedule and report the change.
TPropChangeResult TfrmProject::OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (!FProject || !row)
        return pcrOk;
    // Lines up with rows 1 to 4; slot 0 stands for the heading and is not used.
    std::string* texts[] = {nullptr, &FProject->Name, &FProject->Company, &FProject->Worker, &FProject->Description};
    if (index >= 1 && index <= 4 && kind == pctEdit) {
        *texts[index] = row->Value;
        if (index == 1) {
            FProject->Caption = FProject->Name;
            if (QTreeWidgetItem* root = RootNode())
                StyleItem(root);
        }
        OnModified(this);
    } else if (index == 6 && kind == pctEdit) {
        FProject->DataFolder = row->Value;  // typed: not marked modified
    } else if (index == 6 && (kind == pctButton || kind == pctDblClick)) {
        // The dialog only opens here. The row keeps its old folder until the answer comes and the
        // dialog's own handler writes the new one.
        ShowDataDirDialog(row->Value);
        return pcrChanged;
    } else if (index == 7 && (kind == pctButton || kind == pctDblClick)) {
        if (RunNameRuleDialog)
            RunNameRuleDialog(*FProject, [this, project = FProject] {
                if (project != FProject)
                    return;  // the project changed meanwhile
                Rows.Items[7]->SetValue(NameRuleText(FProject->NameRule));
                OnModified(this);
            });
    } else if (index == 9 && (kind == pctButton || kind == pctDblClick)) {
        ShowScheduleDialog();
    } else if (index == 10 && (kind == pctSelect || kind == pctDblClick)) {
        // Option 0 is 해제 and 1 is 적용, so any index but 0 switches the schedule on.
        Schedule.SetActive(row->ItemIndex != 0);
        OnModified(this);
    } else if (index == 12 && (kind == pctSelect || kind == pctDblClick)) {
        // The option's position is the stored value: 0 none, 1 connect, 2 run, 3 log. Reordering
        // the options in kRows would change what saved projects mean.
        FProject->RunMode = int(row->ItemIndex);
        OnModified(this);
    } else if (index == 13 && (kind == pctSelect || kind == pctDblClick)) {
        // Option 2 is the one for which WriteGeneral also stores LayoutStream.
        FProject->Layout = int(row->ItemIndex);
        OnModified(this);
    }
    return pcrOk;
}

// Has to be called before ReadGeneral, which skips every screen entry while there is no RunUI. A
// null host is stored without binding anything.
void TfrmProject::SetRunUI(TRunUI* host)
{
    RunUI = host;
    if (!host)
        return;
    host->OnRuiAdded = TRunUI::TRuiAdded::Of<&TfrmProject::OnRuiAdded>(this);
    host->OnActive = TActiveEvent::Of<&TfrmProject::OnRuiActive>(this);
}

void TfrmProject::SetDAQRun(bool run)
{
    Schedule.SetRunning(run);
    Schedule.Reset();
}

// Takes over a new language table and renews every caption drawn from it. Places the table does
// not reach keep a fallback or their present text, and the operator's own values are left as they
// are.
void TfrmProject::SetLocalText(const TTList<std::string>& table)
{
    ProjectTexts = table;
    setWindowTitle(Text(0, "프로젝트"));
    btnDel->setText(Text(1, "삭제"));
    vst->setHeaderLabels({Text(15, "Type"), Text(16, "File")});
    btnPropConf->setText(Text(17, "속성"));
    if (FProject) {
        // The name still being the default means nobody changed it, so it follows the language,
        // and DefaultName moves along for the next change.
        if (FProject->Name == DefaultName) {
            DefaultName = Text(2, "제목없음").toStdString();
            FProject->Name = FProject->Caption = DefaultName;
            Rows.Items[1]->SetValue(DefaultName);
        }
        if (QTreeWidgetItem* root = RootNode()) {
            StyleItem(root);
            // Children 0, 1 and 2 of the root take texts 3, 4 and 5; a missing text leaves the
            // caption that is there.
            for (int i = 0; i < root->childCount() && i < 3; ++i)
                if (TProjectInfo* r = RecordOf(root->child(i))) {
                    r->Caption = Text(3 + i, r->Caption.c_str()).toStdString();
                    StyleItem(root->child(i));
                }
        }
        // The panel is shared: another node's rows on show keep their caption.
        if (CaptionEdit && vst->currentItem() == RootNode() && Grid && Grid->GetSourceList() == &Rows)
            CaptionEdit->setText("    " + Text(0, "프로젝트"));
    }
    for (const TRowText& t : kRowTexts) {
        TPropValue* r = Rows.Items[t.Row];
        if (t.Name < ProjectTexts.Count)
            r->SetName(ProjectTexts.Items[t.Name]);
        // The options are replaced as a whole or not at all: row 12 needs texts 42 to 45, so the
        // table must hold at least 46 entries.
        if (t.FirstOption >= 0 && t.FirstOption + t.Options <= ProjectTexts.Count) {
            TStrings items;
            for (int k = 0; k < t.Options; ++k)
                items.push_back(ProjectTexts.Items[t.FirstOption + k]);
            // Carried over by hand, so that new option texts do not cost the row its choice.
            const intptr_t sel = r->ItemIndex;
            r->SetItems(items);
            r->ItemIndex = sel;
        }
    }
    ShowScheduleSummary();
    if (FProject)
        Rows.Items[7]->SetValue(NameRuleText(FProject->NameRule));
    btnShow->setText(Text(30, "보기"));
    for (int i = 0; i < 3; ++i)
        PopupMenu1->actions()[i]->setText(Text(31 + i, PopupMenu1->actions()[i]->text().toUtf8().constData()));
    if (Grid)
        Grid->update();
}

void TfrmProject::SetRuiLanguage(pugi::xml_node node)
{
    // The node is kept for screens wired later, while those already open are told below. A pugi
    // node is just a handle, so its document has to stay alive as long as RuiNode is in use.
    RuiNode = node;
    if (!FProject)
        return;
    for (TPinzVqx* s : Screens())
        SendPinDevice(s, PD_CHANGE_LANGUAGE, 0, 0, {}, node.internal_object());
}

// ---------------------------------------------------------------- workspaces

QTreeWidgetItem* TfrmProject::GetWorkSpaceNode(int index) const
{
    // Workspaces are the children of the root's first child, and their index is also the number
    // used with WorkSpaces. Past the last one the answer is null, which ends the loops that count
    // upwards.
    QTreeWidgetItem* root = RootNode();
    QTreeWidgetItem* spaces = root && root->childCount() ? root->child(0) : nullptr;
    return spaces && index >= 0 && index < spaces->childCount() ? spaces->child(index) : nullptr;
}

// Adds the node for a box the caller has made. The node goes to the end, so the box must be the
// last one in WorkSpaces too, or node and box numbers drift apart. The box becomes the current
// one.
void TfrmProject::AddWorkSpace(TScrollBox* box, const QString& name)
{
    CurrentBox = box;
    QTreeWidgetItem* root = RootNode();
    if (!root || !root->childCount())
        return;
    auto* r = new TProjectInfo;
    r->Kind = TProjectInfo::kWorkSpace;
    r->Caption = name.toStdString();
    AddNode(root->child(0), r);
    StyleItem(root->child(0));
}

void TfrmProject::RenameWorkSpace(const QString& name)
{
    RenameWorkSpace(WorkSpaces ? WorkSpaces->GetCurrent() : 0, name);
}

// Changes the name in both places that hold it, the tree's record and WorkSpaces; WriteGeneral
// saves the one from WorkSpaces.
void TfrmProject::RenameWorkSpace(int index, const QString& name)
{
    if (QTreeWidgetItem* n = GetWorkSpaceNode(index)) {
        RecordOf(n)->Caption = name.toStdString();
        StyleItem(n);
    }
    if (WorkSpaces)
        WorkSpaces->SetName(index, name);
}

// Cuts WorkSpaces back to its first box and renames that. In the tree just the first node is
// renamed; nodes of other workspaces are not removed here.
void TfrmProject::ResetWorkSpaces(const QString& name)
{
    if (WorkSpaces) {
        WorkSpaces->RemoveAllButFirst();
        WorkSpaces->SetName(0, name);
        CurrentBox = WorkSpaces->GetBox(0);
    }
    if (QTreeWidgetItem* n = GetWorkSpaceNode(0)) {
        RecordOf(n)->Caption = name.toStdString();
        StyleItem(n);
    }
}

// Asks first and returns before the answer. done, which may be empty, later gets true only if the
// workspace was really removed, and false for a refusal or a box that has gone.
void TfrmProject::DeleteWorkSpace(TScrollBox* box, std::function<void(bool deleted)> done)
{
    const QString text = Text(51, "Delete the workspace?");
    // The box is found again when the answer comes: it may have gone meanwhile.
    auto answer = [this, box = QPointer<TScrollBox>(box), done = std::move(done)](bool yes) {
        const bool deleted = yes && box && RemoveWorkSpace(box);
        if (done)
            done(deleted);
    };
    if (AskConfirm)
        AskConfirm(text, Text(21, "OK"), Text(22, "Cancel"), std::move(answer));
    else
        OpenMsgConfirm(text.toStdString(), Text(21, "OK").toStdString(), Text(22, "Cancel").toStdString(), 1, 0,
                       this, std::move(answer));
}

bool TfrmProject::RemoveWorkSpace(TScrollBox* box)
{
    if (!WorkSpaces)
        return false;
    // The workspace of this box, which need not be the one showing.
    const int index = WorkSpaces->IndexOfBox(box);
    // Index 0 is the first workspace, which has to stay. Asking for the box at the index again
    // makes sure that it belongs to this box.
    if (index <= 0 || WorkSpaces->GetBox(index) != box)
        return false;
    QTreeWidgetItem* node = GetWorkSpaceNode(index);
    if (node) {
        // Goes backwards because each deletion moves the later children down by one.
        for (int i = node->childCount() - 1; i >= 0; --i) {
            TProjectInfo* r = RecordOf(node->child(i));
            if (r && r->Window && (r->Window->parentWidget() == box || r->Window->parentWidget() == box->Canvas()))
                DeleteScreenNode(node->child(i), true, true);
        }
        delete node;
    }
    WorkSpaces->Remove(index);
    // CurrentBox may have been the box just removed, so it is fetched again after the removal.
    CurrentBox = WorkSpaces->GetCurrentBox();
    OnModified(nullptr);
    return true;
}

void TfrmProject::TileVertical()
{
    Tile(true);
}

void TfrmProject::TileHorizontal()
{
    Tile(false);
}

// Lays the current workspace's windows out as a grid in tree order, taking only those that stand
// on the current canvas. It first finds the grid's size, then computes all rectangles, and moves
// the windows last.
void TfrmProject::Tile(bool vertical)
{
    if (!CurrentBox)
        return;
    const int current = WorkSpaces ? WorkSpaces->GetCurrent() : 0;
    QTreeWidgetItem* ws = GetWorkSpaceNode(current);
    if (!ws)
        return;
    std::vector<QWidget*> windows;
    for (int i = 0; i < ws->childCount(); ++i) {
        TProjectInfo* r = RecordOf(ws->child(i));
        if (r && r->Window && r->Window->parentWidget() == CurrentBox->Canvas())
            windows.push_back(r->Window);
    }
    const int n = int(windows.size());
    if (!n)
        return;
    // "major" are the lines filled first: columns when vertical, rows when horizontal.
    int major = 1, minor = 1;
    // Grows the grid by turns until every window has a cell, major first. For 5 windows it goes
    // 1x1, 2x1, 2x2, 3x2.
    while (major * minor < n) {
        if (major == minor)
            ++major;
        else
            ++minor;
    }
    // The number of lines that are full; the others hold one window less. With 5 windows in 3x2 it
    // is 3 + 5 - 6 = 2, so the lines hold 2, 2 and 1.
    const int extra = major + n - major * minor;
    // The arrangement is the windows' own from now: a maximised one no longer follows the
    // workspace, and its element keeps what the operator sees.
    bool ended = false;
    // EndMaximized stands before the "or" so that it is called for every window; the other way
    // round, the calls would stop after the first success.
    for (QWidget* w : windows)
        if (w->inherits("TFormRUI"))
            ended = static_cast<TFormRUI*>(w)->EndMaximized() || ended;
    // Every window keeps its least size: a line (a column when vertical) takes the largest
    // least breadth of its windows, and its windows follow each other by their heights (widths),
    // so no window covers another; what does not fit the area makes the workspace scroll.
    auto least = [](const QWidget* w) { return w->minimumSize().expandedTo(w->minimumSizeHint()); };
    auto place = [&](int areaW, int areaH) {
        std::vector<QRect> bounds;
        int k = 0, across = 0;
        for (int m = 0; m < major && k < n; ++m) {
            // Does not fall to 0, which the divisions below need: minor is 1 only for one or two
            // windows, and then each line is full.
            const int lines = (extra > 0 && m >= extra) ? minor - 1 : minor;
            const int first = k, last = std::min(n, k + lines);
            int breadth = vertical ? areaW / major : areaH / major;
            // The even share is the least a line gets. With 900 pixels for 3 columns each has 300,
            // but a window that needs 340 widens its column to 340 and the next one starts there.
            for (int j = first; j < last; ++j)
                breadth = std::max(breadth, vertical ? least(windows[j]).width() : least(windows[j]).height());
            int along = 0;
            for (; k < last; ++k) {
                const QSize l = least(windows[k]);
                if (vertical) {
                    // Shares work the same way along the line: in 600 pixels, two windows with
                    // least heights 400 and 100 get 400 and 300 and reach down to 700.
                    const int h = std::max(areaH / lines, l.height());
                    bounds.emplace_back(across, along, breadth, h);
                    along += h;
                } else {
                    const int w = std::max(areaW / lines, l.width());
                    bounds.emplace_back(along, across, w, breadth);
                    along += w;
                }
            }
            across += breadth;
        }
        return bounds;
    };
    const int areaW = CurrentBox->width() - 5, areaH = CurrentBox->height() - 5;
    std::vector<QRect> bounds = place(areaW, areaH);
    // A direction that scrolls takes a scroll bar's breadth from the other one.
    int right = 0, bottom = 0;
    for (const QRect& r : bounds) {
        right = std::max(right, r.x() + r.width());
        bottom = std::max(bottom, r.y() + r.height());
    }
    // Too much height brings a vertical bar, which costs width, and the other way round. With an
    // area of 795 by 595, a bottom edge at 700 and a bar of 17, the second pass lays out for a
    // width of 778.
    if (right > areaW || bottom > areaH) {
        const int bar = CurrentBox->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, CurrentBox);
        bounds = place(bottom > areaH ? areaW - bar : areaW, right > areaW ? areaH - bar : areaH);
    }
    for (int k = 0; k < n; ++k)
        windows[k]->setGeometry(bounds[k]);
    // Reported from here only when a window stopped being maximised, since that changes what its
    // screen stores.
    if (ended)
        OnModified(this);
}

}  // namespace vqx::app
