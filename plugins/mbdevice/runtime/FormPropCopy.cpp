/*
 * Runs a dialog that edits a private set of parameter values, loads and saves it as a file, and
 * writes it to the first unit of the list. Init builds the values and rows, fills them from that
 * unit or from a default file, runs the rules and shows the result. Grid edits pass through
 * OnPropertyChange and SetWriteParam into the value set, and SetDevicePropData then refills the
 * rows. A copy alternates between the device's Lua runner, which asks for a step, and this window,
 * which encodes and sends it; the next step is started from a timer, after the runner's call has
 * returned.
 */
#include "FormPropCopy.h"

#include "NumberText.h"
#include "ClsCommBase.h"
#include "ClsDeviceXML.h"
#include "ClsValueList.h"
#include "ClsWriteProp.h"
#include "MbFunctions.h"
#include "model/ClsValueTexts.h"
#include "model/LuaRunner.h"
#include "ProgramFolder.h"
#include "Tracedaq.h"
#include "OpenForAnswer.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "FormPropCopy";
// The first write counts as a try, because OnStepFail adds one before it compares: failures 1 and
// 2 repeat the step, failure 3 ends the copy.
constexpr int kTriesPerStep = 3;

// Ties a value to its description and takes over the limits. A range is set only when both limit
// texts are present. SubIndex is -1 for an entry's own value and 0, 1, 2 and so on for the members
// of a group.
void ResetValue(TParamValue& v, TMBParamList* p, int subIndex)
{
    v.Param = p;
    v.Active = 1;
    v.SubIndex = subIndex;
    if (!p->MinValue.Text.empty() && !p->MaxValue.Text.empty()) {
        // Fractional limits stay as they are written ("99.9").
        v.RangeSet = 1;
        v.Min = RangeOf(p->MinValue.Text);
        v.Max = RangeOf(p->MaxValue.Text);
    }
}

}  // namespace

// The widgets have this dialog or one of its children as parent, so Qt deletes them. The rows and
// parameter values are plain heap objects and are freed in the destructor.
TfrmPropCopy::TfrmPropCopy(QWidget* parent) : QDialog(parent), FStepTimer(std::make_unique<QTimer>())
{
    setObjectName(QStringLiteral("frmPropCopy"));
    setWindowTitle(QStringLiteral("파라미터 복사"));
    resize(606, 694);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    btnOpen = new QPushButton(QStringLiteral("파라미터 열기"), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnSave = new QPushButton(QStringLiteral("파라미터 저장"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnCopy = new QPushButton(QStringLiteral("복사"), this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    bar->addWidget(btnOpen);
    bar->addWidget(btnSave);
    bar->addStretch();
    bar->addWidget(btnCopy);
    top->addLayout(bar);
    auto* split = new QSplitter(this);
    vst1 = new QTreeWidget(split);
    vst1->setObjectName(QStringLiteral("vst1"));
    vst1->setHeaderLabels({QStringLiteral("유닛 리스트"), QStringLiteral("Version")});
    vst1->setColumnWidth(0, 130);
    vst1->setRootIsDecorated(false);
    vst1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vst1->setSortingEnabled(true);
    auto* pnlProp = new QWidget(split);
    pnlProp->setObjectName(QStringLiteral("pnlProp"));
    auto* pl = new QVBoxLayout(pnlProp);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->addWidget(new QLabel(QStringLiteral("파라미터"), pnlProp));
    Grid = new TClsValueList(pnlProp);
    Grid->setObjectName(QStringLiteral("Grid"));
    pl->addWidget(Grid, 1);
    LMDPanelFill2 = new QLabel(pnlProp);
    LMDPanelFill2->setObjectName(QStringLiteral("LMDPanelFill2"));
    LMDPanelFill2->setWordWrap(true);
    pl->addWidget(LMDPanelFill2);
    LMDProgressFill1 = new QProgressBar(pnlProp);
    LMDProgressFill1->setObjectName(QStringLiteral("LMDProgressFill1"));
    LMDProgressFill1->setTextVisible(true);
    LMDProgressFill1->setVisible(false);
    pl->addWidget(LMDProgressFill1);
    split->setSizes({281, 325});
    top->addWidget(split, 1);
    auto* bottom = new QHBoxLayout;
    pnlStatus = new QLabel(this);
    pnlStatus->setObjectName(QStringLiteral("pnlStatus"));
    auto* close = new QPushButton(QStringLiteral("닫기"), this);
    close->setObjectName(QStringLiteral("LMDButton2"));
    bottom->addWidget(pnlStatus, 1);
    bottom->addWidget(close);
    top->addLayout(bottom);

    Grid->OnChangeProp = TPropChangeEvent::Of<&TfrmPropCopy::OnPropertyChange>(this);
    Grid->OnEnterIndex = TEnterIndexEvent::Of<&TfrmPropCopy::OnEnterRow>(this);
    ParamAction.ReadQueueOff = 1;
    FStepTimer->setSingleShot(true);
    FStepTimer->setInterval(10);
    QObject::connect(FStepTimer.get(), &QTimer::timeout, this, [this] {
        // The step is moved out and the slot emptied before it runs, because a step can lead to
        // RunLater again. Emptying the slot after the call would throw away the step just stored.
        const std::function<void()> step = std::move(FStep);
        FStep = nullptr;
        if (step)
            step();
    });
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnCopy, &QPushButton::clicked, this, [this] { btnCopyClick(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // The file window is a child of this one: it goes, unanswered, when this window goes.
    const auto openFileWindow = [this](QFileDialog::AcceptMode mode, std::function<void(const std::string&)> done) {
        auto* d = new QFileDialog(this, {}, {}, QString::fromUtf8(kParamFileFilter));
        d->setAcceptMode(mode);
        if (mode == QFileDialog::AcceptOpen)
            d->setFileMode(QFileDialog::ExistingFile);
        // An answer that was cancelled or names no file calls nobody, so the callers' code runs
        // for a chosen file alone.
        OpenForAnswer(d, this, [d, done = std::move(done)](int rc) {
            if (rc == QDialog::Accepted && !d->selectedFiles().isEmpty())
                done(d->selectedFiles().first().toStdString());
        });
    };
    // Both choosers are replaceable function members that answer through a callback, so the button
    // handlers check that one is set and must not expect the path on return.
    AskOpenFile = [openFileWindow](std::function<void(const std::string&)> done) {
        openFileWindow(QFileDialog::AcceptOpen, std::move(done));
    };
    AskSaveFile = [openFileWindow](std::function<void(const std::string&)> done) {
        openFileWindow(QFileDialog::AcceptSave, std::move(done));
    };
}

// Cuts the ways back into this window before its data goes: first the timer and the life token,
// then the runner's hooks and the pending write, then the grid, and last the values and rows that
// the grid was showing.
TfrmPropCopy::~TfrmPropCopy()
{
    FStepTimer->stop();
    // The script's answer holds a weak pointer to this token. Once it is reset, an answer that
    // arrives later is dropped without touching the window.
    FLife.reset();
    // A copy under way: the runner must not call into a window that is gone.
    if (Device && Device->LuaRunner) {
        TLuaRunner* r = Device->LuaRunner;
        // The runner belongs to the device and not to this window, so a hook is cleared only while
        // it still points here; one set by another object stays.
        if (r->OnWriteItem.Data == this)
            r->OnWriteItem = {};
        if (r->OnItemResult.Data == this)
            r->OnItemResult = {};
        if (r->OnItemFail.Data == this)
            r->OnItemFail = {};
    }
    // The copy's write in flight: its completion must find nobody.
    if (FCopying && SourceUnit && Units && Units->IndexOf(SourceUnit) >= 0 && SourceUnit->WriteProp)
        SourceUnit->WriteProp->ClearResultProcs();
    StopWriteMode();
    Grid->OnChangeProp = {};
    Grid->OnEnterIndex = {};
    // The grid was given the address of Rows, so it has to let go of the rows before they are
    // deleted below.
    Grid->Clear();
    for (TParamValues* e : ParamValues) {
        for (TParamValue* m : e->Members)
            delete m;
        delete e;
    }
    for (TPropValue* r : Rows)
        delete r;
}

std::string TfrmPropCopy::ProductName() const
{
    return Device && Device->DevInfo ? Device->DevInfo->ProductName : std::string();
}

// Points the three action objects at the current device and its texts. With ownValues they also
// work on this window's value lists; Init asks for that after the values have been filled. The
// lists are bound by address, so later changes to them are seen without binding again.
void TfrmPropCopy::BindActions(bool ownValues)
{
    for (TActionBase* a : {static_cast<TActionBase*>(&ParamAction), static_cast<TActionBase*>(&GroupPropAction),
                           static_cast<TActionBase*>(&ModelAction)}) {
        a->Device = Device;
        a->Texts = DeviceEntry ? &DeviceEntry->Texts : nullptr;
        if (ownValues) {
            a->ParamValues = &ParamValues;
            a->Values = &Values;
        }
    }
}

// The order matters: the device is chosen first, BuildModel makes values and rows from it, the
// values are then filled from the unit or a file, and the rules run last on the filled set. A
// missing entry or empty unit list is accepted and leaves fewer things to show.
void TfrmPropCopy::Init(TDeviceXML* entry, TTList<TDeviceUnit*>* units, bool connected, bool running)
{
    DeviceEntry = entry;
    Units = units;
    SourceUnit = units && units->Count ? units->Items[0] : nullptr;
    // Without units the entry's first description is the one to edit.
    Device = SourceUnit && SourceUnit->DeviceBase ? SourceUnit->DeviceBase : (entry ? entry->FirstBase() : nullptr);
    setWindowTitle(QStringLiteral("파라미터 복사 - ") + QString::fromStdString(ProductName()));
    // This is a starting value; CopyUnitValues or the head of a parameter file can replace it
    // further down.
    if (Device && Device->DevInfo)
        FrameTime = Device->DevInfo->FrameInterval;
    BuildModel();
    BindActions(false);
    btnCopy->setEnabled(connected && !running && Device && Device->EnsureScriptProbed() && Device->LuaWriteItems);
    // The copy needs the script's flags: while its check runs, the button waits for its answer.
    if (Device && !Device->EnsureScriptProbed())
        Device->WhenScriptProbed(this, [self = QPointer<TfrmPropCopy>(this), connected, running] {
            if (self && self->Device)
                self->btnCopy->setEnabled(connected && !running && self->Device->LuaWriteItems);
        });
    if (!SourceUnit) {
        LoadDefaultParamFile();
    } else {
        for (TDeviceUnit* u : *units) {
            auto* item = new QTreeWidgetItem(vst1);
            // The address is stored as a number and not as text, so the column sorts 2 before 10.
            item->setData(0, Qt::DisplayRole, u->UnitAddress);
            item->setText(1, QStringLiteral("SW:%1, HW:%2").arg(Device ? Device->SWVer : 0).arg(Device ? Device->HWVer : 0));
            item->setCheckState(0, Qt::Checked);
            item->setForeground(0, u->ConnectState == 1 ? QColor(0, 0, 128) : QColor(Qt::gray));
        }
        vst1->sortItems(0, Qt::AscendingOrder);
        // The unit's own values are taken only when its ReadAllState is 1. In any other state the
        // set starts from the device's default file.
        if (SourceUnit->ReadAllState == 1)
            CopyUnitValues(SourceUnit);
        else
            LoadDefaultParamFile();
    }
    BindActions(true);
    if (Device) {
        ParamAction.SetActionsPropAll(-1);
        SetDevicePropData();
    }
}

// Makes one entry per parameter, except that consecutive parameters which follow a selector and
// share a row go into one grouped entry as its members. For example, parameter A on row 0 and B,
// C, D together on row 1 give two entries, the second with members 0, 1 and 2. The old entries are
// freed first, so pointers taken from them earlier must not be used again.
void TfrmPropCopy::BuildValues()
{
    for (TParamValues* e : ParamValues) {
        for (TParamValue* m : e->Members)
            delete m;
        delete e;
    }
    ParamValues.Clear();
    if (!Device)
        return;
    const TParamProp& all = Device->ParamProps[pgAll];
    TParamValues* open = nullptr;
    int openIndex = -1;
    for (int i = 0; i < all.Params.Count; ++i) {
        TMBParamList* p = all.Params.Items[i];
        // Parameter rows come after the general rows in the grid, so with 8 general rows the
        // parameter row 2 is grid row 10.
        const int row = all.Rows.Items[i].ParamIndex + Device->GeneralRowCount;
        if (p->FollowsSelector) {
            // A group ends when the row changes or when an ordinary parameter comes between, which
            // sets open back to null.
            if (!open || openIndex != all.Rows.Items[i].ParamIndex) {
                open = new TParamValues;
                open->RowIndex = row;
                open->ParamType = p->ParamType;
                open->Grouped = 1;
                open->Param = p;
                ResetValue(open->Value, p, -1);
                ParamValues.Add(open);
                openIndex = all.Rows.Items[i].ParamIndex;
            }
            auto* m = new TParamValue;
            ResetValue(*m, p, open->Members.Count);
            open->Members.Add(m);
            continue;
        }
        open = nullptr;
        auto* e = new TParamValues;
        e->RowIndex = row;
        e->ParamType = p->ParamType;
        e->Param = p;
        ResetValue(e->Value, p, -1);
        ParamValues.Add(e);
    }
    BuildValueList();
}

// Flattens the entries into one list: a grouped entry gives its members, another entry its own
// value. Because the order is kept, item i belongs to parameter i of ParamProps[pgAll].
// SetWriteParam, OnEnterRow and the parameter numbers in a write step rely on that match. The list
// holds pointers into the entries and owns nothing, so it has to be rebuilt whenever they are.
void TfrmPropCopy::BuildValueList()
{
    Values.Clear();
    for (TParamValues* e : ParamValues) {
        if (e->Grouped)
            for (TParamValue* m : e->Members)
                Values.Add(m);
        else
            Values.Add(&e->Value);
    }
}

// Rebuilds the values and the rows from the device description. The grid is emptied before its
// rows are deleted, and gets the new ones at the end.
void TfrmPropCopy::BuildModel()
{
    BuildValues();
    Grid->Clear();
    for (TPropValue* r : Rows)
        delete r;
    Rows.Clear();
    if (!Device)
        return;
    Device->ResetPropValues();
    Device->DelLastPropGroup();
    // The main grid may show these rows for a unit: it takes the new ones.
    if (SourceUnit && SourceUnit->OnRefreshGrid)
        SourceUnit->OnRefreshGrid();
    for (TPropValue* r : Device->PropValues) {
        auto* copy = new TPropValue;
        // The window edits copies, so a typed value does not reach the description's rows by
        // itself. SetDevicePropData carries changes from those rows to the copies.
        copy->Assign(*r);
        Rows.Add(copy);
    }
    Grid->SetItem(&Rows, true);
}

// Pairs the entries by position, up to the shorter list, which assumes that both lists were built
// from the same description.
void TfrmPropCopy::CopyUnitValues(TDeviceUnit* unit)
{
    ModelName = unit->ModelName;
    ModelIndex = unit->ModelIndex;
    FrameTime = unit->FrameTime;
    RepeatInterval = unit->RepeatInterval;
    VersionText = unit->VersionText;
    for (int i = 0; i < ParamValues.Count && i < unit->ParamValues.Count; ++i) {
        TParamValue& to = ParamValues.Items[i]->Value;
        const TParamValue& from = unit->ParamValues.Items[i]->Value;
        to.ActionState = from.ActionState;
        to.Value = from.Value;
        // This takes the source's Value and not its ReadValue, so the two are equal at the start.
        to.ReadValue = from.Value;
        to.Simple = from.Simple;
        to.Decimals = from.Decimals;
    }
}

// An empty answer means that the description names no default file; LoadDefaultParamFile then
// loads nothing and the values stay as BuildValues left them.
std::string TfrmPropCopy::DefaultParamFile() const
{
    if (!Device || !Device->DevInfo || Device->DevInfo->DefaultPrx.empty())
        return {};
    return vqx::ProgramFolder() + "Device/default/" + Device->DevInfo->DefaultPrx;
}

void TfrmPropCopy::LoadDefaultParamFile()
{
    const std::string path = DefaultParamFile();
    if (!path.empty())
        LoadParamFile(path);
    BuildValueList();
}

bool TfrmPropCopy::LoadParamFile(const std::string& path)
{
    // The head goes in holding the present settings, so a field that the loader leaves alone comes
    // back unchanged.
    TParamFileHead head{ModelName, RepeatInterval, FrameTime};
    std::string error;
    const bool ok = mbdev::LoadParamFile(path, ParamValues, head, &error);
    RepeatInterval = head.RepeatInterval;
    FrameTime = head.FrameTime;
    // A failure without an error text is reported only through the return value; nothing is traced
    // or shown.
    if (!ok && !error.empty()) {
        TRACE_PLACE("TfrmPropCopy::LoadParamFile", kTraceFile);
        TraceMessage(2, "%s : %s", path.c_str(), error.c_str());
        pnlStatus->setText(QString::fromStdString(error));
    }
    return ok;
}

// The values are written as the set holds them, without consulting the grid rows. A failure is
// traced and shown in the status line with the path.
bool TfrmPropCopy::SaveParamFile(const std::string& path)
{
    std::string error;
    if (mbdev::SaveParamFile(path, ParamValues, TParamFileHead{ModelName, RepeatInterval, FrameTime}, &error))
        return true;
    TRACE_PLACE("TfrmPropCopy::SaveParamFile", kTraceFile);
    TraceMessage(2, "%s : %s", path.c_str(), error.c_str());
    pnlStatus->setText(QString::fromStdString(path + " : " + error));
    return false;
}

void TfrmPropCopy::btnOpenClick()
{
    if (!AskOpenFile)
        return;
    // A chooser may answer after this window went: the answer then finds nobody.
    AskOpenFile([this, self = QPointer<TfrmPropCopy>(this)](const std::string& path) {
        if (!self || path.empty())
            return;
        LoadParamFile(path);
        // The actions run twice after a file is opened, with -2 and then -1, while Init and a
        // changed selector use -1 alone. Both runs come before the rows are filled, so that the
        // rows show their outcome.
        ParamAction.SetActionsPropAll(-2);
        ParamAction.SetActionsPropAll(-1);
        SetDevicePropData();
    });
}

void TfrmPropCopy::btnSaveClick()
{
    if (!AskSaveFile)
        return;
    AskSaveFile([this, self = QPointer<TfrmPropCopy>(this)](const std::string& path) {
        if (self && !path.empty())
            SaveParamFile(path);
    });
}

// ---------------------------------------------------------------- rows

void TfrmPropCopy::FillRow(TParamValues* entry, TParamValue* v, TPropValue* row)
{
    // A group member carries its own description, which can differ from the entry's, since the
    // entry keeps that of the group's first member.
    const TMBParamList* p = v->Param ? v->Param : entry->Param;
    row->Visible = v->Visible != 0;
    row->Marked = false;
    // RWLevel counts only while RWPriority is above 0: level 1 makes the row read-only and level 2
    // disables it. EnableState works beside it, where 3 means read-only and 0 or 2 disabled. So
    // priority 1 with level 2 disables a row even when its EnableState is 1.
    const bool rwSet = v->RWPriority > 0;
    row->ReadOnly = (rwSet && v->RWLevel == 1) || v->EnableState == 3;
    row->Enabled = !(rwSet && v->RWLevel == 2) && v->EnableState != 0 && v->EnableState != 2;
    // A mask row shows the text already held in the value, with AltText as its edit mask. It
    // returns early, so neither the type's number format nor the unit is applied.
    if (p->ValueAct == 7) {
        row->SetValue(v->Text);
        row->SetEditMask(v->AltText);
        row->Kind = pkMask;
        return;
    }
    switch (p->ParamType) {
    case dtList:
        ParamAction.SetListActionRun(const_cast<TMBParamList*>(p), v);
        row->ItemIndex = ListPosition(p, v, v->Value);
        break;
    // The value is held wider than its register, so the low bits are cut out and read by type:
    // 0xFF shows as -1 here and as 255 for dtUInt8.
    case dtInt8: row->SetValue(std::to_string(static_cast<int8_t>(v->Value & 0xFF))); break;
    case dtUInt8: row->SetValue(std::to_string(v->Value & 0xFF)); break;
    case dtInt16:
    case dtInt32:
        // A 16-bit signed number can also sit on a list row, which shows a position instead of
        // text. Otherwise negative Decimals means that the held text is shown as it is, and any
        // other setting formats the number.
        if (row->Kind == pkList && p->ParamType == dtInt16)
            row->ItemIndex = ListPosition(p, v, static_cast<int16_t>(v->Value));
        else if (v->Decimals < 0)
            row->SetValue(v->Text);
        else
            row->SetValue(RegisterValueText(p->ParamType == dtInt16 ? static_cast<int16_t>(v->Value) : v->Value, *v));
        break;
    case dtUInt16: row->SetValue(std::to_string(v->Value & 0xFFFF)); break;
    case dtUInt32: row->SetValue(std::to_string(v->Value)); break;
    case dtString: row->SetValue(v->Text); break;
    case dtTwoState:
    case dtOneBit: {
        // A value that matches no position falls back to the last item: with two items, -1 becomes
        // 1.
        const int at = TwoStatePosition(p, v->Value);
        row->ItemIndex = at >= 0 && at < row->ItemCount() ? at : row->ItemCount() - 1;
        break;
    }
    default: break;
    }
    if (p->ParamType != dtList && p->ParamType != dtTwoState && p->ParamType != dtOneBit)
        row->SetUnit(p->Unit);
}

// Brings the grid up to date with the value set. The model and group actions run first on the
// description's rows, those rows are then copied over the window's, and only after that are the
// general and parameter rows filled, because the copying would overwrite them.
void TfrmPropCopy::SetDevicePropData()
{
    if (!Device)
        return;
    TPropList& work = Device->PropValues;
    ModelAction.Action(ModelIndex, ModelName);
    for (int i = 0; i < Values.Count; ++i)
        GroupPropAction.Action(i, false);
    // The rules work on the description's rows; the window shows copies of them.
    for (int i = 0; i < Rows.Count && i < work.Count; ++i) {
        // Assign replaces the whole row, so the item picked in the window is kept aside and put
        // back for selector rows. Without this a refill would undo the operator's choice.
        const intptr_t selected = Rows.Items[i]->ItemIndex;
        Rows.Items[i]->Assign(*work.Items[i]);
        if (i >= Device->GeneralRowCount && selected >= 0 && Device->Params.Count > i - Device->GeneralRowCount &&
            Device->Params.Items[i - Device->GeneralRowCount]->PropType == ptSelector)
            Rows.Items[i]->ItemIndex = selected;
    }
    // The general rows are addressed by fixed positions; a description with fewer rows gives null
    // and the setting is skipped.
    auto general = [&](int i) -> TPropValue* { return i < Rows.Count ? Rows.Items[i] : nullptr; };
    if (TPropValue* r = general(1)) {
        r->Kind = pkStatic;
        r->SetValue(ProductName());
    }
    if (TPropValue* r = general(3)) {
        r->Kind = pkStatic;
        // The name held in the set wins over the one found by ModelIndex. With neither, the row is
        // blank.
        if (!ModelName.empty())
            r->SetValue(ModelName);
        else if (ModelIndex >= 0 && ModelIndex < Device->ModelNames.Count)
            r->SetValue(Device->ModelNames.Items[ModelIndex]);
        else
            r->SetValue("");
    }
    if (TPropValue* r = general(TDeviceUnit::kRowRepeatInterval))
        r->SetValue(std::to_string(RepeatInterval));
    if (TPropValue* r = general(TDeviceUnit::kRowFrameTime))
        r->SetValue(std::to_string(FrameTime));
    if (TPropValue* r = general(7)) {
        r->Kind = pkStatic;
        r->SetValue(VersionText);
    }
    TRACE_PLACE("TfrmPropCopy::SetDevicePropData", kTraceFile);
    for (int i = 0; i < ParamValues.Count; ++i) {
        TParamValues* e = ParamValues.Items[i];
        // The loop ends here instead of skipping the entry, so entries have to stand in rising row
        // order for none to be missed.
        if (e->RowIndex >= Rows.Count)
            break;
        TParamValue* v = &e->Value;
        TraceMessage(0, "%d. %s, %d, %d, %d, %x, iV=%d", i, e->Param ? e->Param->Name.c_str() : "", e->RowIndex,
                     e->ParamType, e->Grouped, static_cast<unsigned>(v->Value), static_cast<int>(v->Value));
        if (e->Grouped) {
            const TMBParamList* sel = e->Param ? e->Param->Selector : nullptr;
            // The item picked on the selector's row chooses which member of the group is shown.
            // Without a selector the first member is used; with no item picked, or one beyond the
            // members, the row keeps what was copied into it above.
            const int item = sel && sel->PropIndex < Rows.Count ? static_cast<int>(Rows.Items[sel->PropIndex]->ItemIndex) : 0;
            if (item < 0 || item >= e->Members.Count)
                continue;
            v = e->Members.Items[item];
        }
        FillRow(e, v, Rows.Items[e->RowIndex]);
    }
    Grid->update();
}

// Takes what the grid row holds into the value set; nothing is sent to a unit. The index counts in
// both ParamProps[pgAll].Params and Values. On a refusal the reason goes to why when one is known,
// so a caller must cope with an empty reason.
bool TfrmPropCopy::SetWriteParam(int paramIndex, std::string* why)
{
    TRACE_PLACE("TfrmPropCopy::SetWriteParam", kTraceFile);
    if (!Device || paramIndex < 0 || paramIndex >= Device->ParamProps[pgAll].Params.Count || paramIndex >= Values.Count)
        return false;
    TMBParamList* p = Device->ParamProps[pgAll].Params.Items[paramIndex];
    if (p->PropIndex >= Rows.Count)
        return false;
    TPropValue& row = *Rows.Items[p->PropIndex];
    TParamValue& v = *Values.Items[paramIndex];
    if (p->ParamType == dtString) {
        // A text its registers cannot hold is refused, as the grid refuses it; never cut.
        const std::string text = row.Value;
        // A register holds two characters, so a Size of 4 takes 8 bytes of text and refuses 9. The
        // length is counted in bytes, not in letters.
        if (text.size() > static_cast<size_t>(std::max(p->Size, 0)) * 2) {
            if (why)
                *why = "is longer than " + std::to_string(std::max(p->Size, 0) * 2) + " characters";
            return false;
        }
        // An empty text is accepted but leaves the held one in place.
        if (!text.empty())
            v.Text = text;
        return true;
    }
    TParamWrite out;
    if (!EncodeParamWrite(*p, v, row, out, why))
        return false;
    int64_t value;
    if (!out.Multi) {
        // A signed type reads the single register as signed, so 0xFFFF is held as -1; for an
        // unsigned type it stays 65535.
        value = p->ParamType == dtInt16 || p->ParamType == dtInt8 ? static_cast<int16_t>(out.Single) : out.Single;
    } else if (out.Data.size() >= 4) {
        // The bytes come high byte first, and ValueInv tells which register is the upper half.
        // Bytes 00 01 00 02 give a = 1 and b = 2, which is 65538 with ValueInv 1 and 131073
        // otherwise. The 32-bit word is then widened by type, so 0xFFFFFFFF becomes -1 for dtInt32
        // and 4294967295 for the others.
        const uint16_t a = static_cast<uint16_t>(out.Data[0] << 8 | out.Data[1]);
        const uint16_t b = static_cast<uint16_t>(out.Data[2] << 8 | out.Data[3]);
        const uint32_t word = p->ValueInv == 1 ? (uint32_t{a} << 16 | b) : (uint32_t{b} << 16 | a);
        value = p->ParamType == dtInt32 ? static_cast<int32_t>(word) : static_cast<int64_t>(word);
        if (p->Size == 2)
            v.WriteValue = value;
    } else {
        return false;
    }
    v.Value = value;
    v.ReadValue = value;
    return true;
}

// Handles a change in the grid, in order: the two general rows that can be edited, then selectors,
// then parameters. A selector changes no parameter value, just which group member its rows show,
// and answers pcrChanged. A parameter edit goes through SetWriteParam, and its refusal becomes
// pcrReject.
TPropChangeResult TfrmPropCopy::OnPropertyChange(TPropValue* row, int index, TPropChangeType kind, void*)
{
    if (!Device)
        return pcrOk;
    // Typed whole numbers are read as the unit's own grid reads them (no blanks).
    const auto whole = [](const char* text, int& value) { return text && StrictInt(text, value); };
    if (index == TDeviceUnit::kRowRepeatInterval) {
        int v = 0;
        if (!whole(row->Value, v) || v < 0)
            return pcrReject;
        RepeatInterval = v;
        return pcrOk;
    }
    if (index == TDeviceUnit::kRowFrameTime) {
        if (kind != pctEdit)
            return pcrOk;
        int v = 0, lo = 0, hi = 0;
        // A limit bounds the number only if it reads as a whole number itself. With a Min of "10"
        // a typed 5 is refused; a limit text that is no number is passed over.
        if (!whole(row->Value, v) || (whole(row->Min, lo) && v < lo) || (whole(row->Max, hi) && v > hi))
            return pcrReject;
        FrameTime = v;
        return pcrOk;
    }
    const int general = Device->GeneralRowCount;
    if (index < general)
        return pcrOk;
    if (row->Kind == pkEditButton)
        return pcrOk;
    if (row->Kind == pkList || row->Kind == pkCombo) {
        // Other kinds of event on a list row change nothing here.
        if (kind != pctEdit && kind != pctSelect && kind != pctDblClick)
            return pcrOk;
        const TMBParamList* p = index - general < Device->Params.Count ? Device->Params.Items[index - general] : nullptr;
        if (p && p->PropType == ptSelector) {
            // The rules read the selector from the description's rows.
            if (index < Device->PropValues.Count)
                Device->PropValues.Items[index]->ItemIndex = row->ItemIndex;
            // SyncProp lists parameter rows whose selectors move together. If this one is among
            // them, the others take the same item, in the window's rows and in the description's,
            // so that the two sets of rows agree.
            if (Device->SyncProp.IndexOf(index - general) >= 0)
                for (int r : Device->SyncProp)
                    if (r + general < Rows.Count && r + general < Device->PropValues.Count) {
                        Rows.Items[r + general]->ItemIndex = row->ItemIndex;
                        Device->PropValues.Items[r + general]->ItemIndex = row->ItemIndex;
                    }
            // The rules run before the refill, because their outcome decides what the rows show.
            ParamAction.SetActionsPropAll(-1);
            SetDevicePropData();
            return pcrChanged;
        }
        TRACE_PLACE("TfrmPropCopy::OnPropertyChange", kTraceFile);
        TraceMessage(0, "property setting start");
    } else if (row->Kind == pkEdit && kind == pctDblClick) {
        return pcrOk;
    }
    const int first = Device->IndexOfParamByProp(index);
    if (first < 0)
        return pcrOk;
    // The row's first parameter plus the selector's position gives the index in Values: first 5
    // with selector position 2 is value 7. The value that is changed is therefore the group member
    // now selected.
    const int n = first + Device->GetSelectorIndex(first);
    // What the edit asks for, as the grid's refusal shows it: the picked item or the typed text.
    const std::string asked = row->ItemIndex >= 0 && row->ItemIndex < row->ItemCount()
                                  ? (*row->Items)[static_cast<size_t>(row->ItemIndex)]
                                  : std::string(row->Value);
    std::string why;
    if (!SetWriteParam(n, &why)) {
        // Refused as the unit's grid refuses it: the row goes back to the value the set holds,
        // which is the one a copy writes, and the window says why.
        LMDPanelFill2->setStyleSheet(QStringLiteral("color: red"));
        LMDPanelFill2->setText(QString::fromStdString(std::string(row->Name) + ": \"" + asked + "\" " +
                                                      (why.empty() ? std::string("is refused") : why) +
                                                      ": not taken"));
        return pcrReject;
    }
    // The rules run for the changed parameter, and then the whole grid is refilled, not just the
    // edited row.
    ParamAction.SetActionsPropAll(n);
    SetDevicePropData();
    return pcrOk;
}

// Sets up the hint and the key filter for the row just entered. The previous row's filter and any
// red refusal text are removed first, before the early returns, so that they do not linger on a
// row without its own.
void TfrmPropCopy::OnEnterRow(TPropValue* row, int index)
{
    Grid->OnEditKeyPress2 = {};
    AllowedChars.clear();
    LMDPanelFill2->setStyleSheet(QStringLiteral("color: black"));
    LMDPanelFill2->clear();
    if (!Device || !row || index < Device->GeneralRowCount)
        return;
    const int first = Device->IndexOfParamByProp(index);
    if (first < 0 || first >= Values.Count)
        return;
    TMBParamList* p = Device->ParamProps[pgAll].Params.Items[first];
    const TParamValue* v = Values.Items[first];
    std::string text;
    if (v->RangeSet && p->CheckRange)
        text = std::string(row->Name) + " : " + RegisterRangeText(*v) + " " + p->Unit;
    if (p->ParamType != dtList && p->Actions && p->ValueAct == 11 && p->Actions->MultiList)
        for (const TValueActions::TActionMulti* m : *p->Actions->MultiList)
            if (m->Kind == rkAllowedChars && m->TextCheck()) {
                AllowedChars = m->TextCheck()->Text;
                // Setting the key to 0 swallows it. With "0123456789" allowed, the key 7 passes
                // and the letter A is dropped, as is any code outside 1 to 127.
                Grid->OnEditKeyPress2 = TClosure<void(QObject*, int&)>(
                    [](void* self, QObject*, int& key) {
                        auto* w = static_cast<TfrmPropCopy*>(self);
                        if (key <= 0 || key >= 128 || w->AllowedChars.find(static_cast<char>(key)) == std::string::npos)
                            key = 0;
                    },
                    this);
                text = std::string(row->Name) + " : [" + AllowedChars + "]";
                if (p->ParamType != dtString)
                    text += p->MinValue.Text + " ~ " + p->MaxValue.Text;
                break;
            }
    LMDPanelFill2->setText(QString::fromStdString(text));
}

// ---------------------------------------------------------------- copy

void TfrmPropCopy::RunLater(std::function<void()> step)
{
    // There is one slot, so storing a step replaces one that has not run yet, and the timer starts
    // anew. The runner's hooks use this to leave the runner's call before its next step begins.
    FStep = std::move(step);
    FStepTimer->start();
}

// Starts a copy to the unit that is first in the list at this moment. A click during a copy is
// ignored through FCopying. The work goes on in OnWriteSteps once the script has told how many
// steps it has.
void TfrmPropCopy::btnCopyClick()
{
    SourceUnit = Units && Units->Count ? Units->Items[0] : nullptr;
    if (!SourceUnit || !Device || FCopying)
        return;
    LMDProgressFill1->setVisible(true);
    LMDProgressFill1->setValue(0);
    LMDProgressFill1->setFormat(QString());
    if (!SourceUnit->WriteProp) {
        EndCopy(false);
        return;
    }
    // The values the script copies, as they are now: it reads them on the unit's request worker,
    // where its call runs, so that the main thread only starts the copy whatever the script does.
    std::vector<int64_t> values;
    values.reserve(static_cast<size_t>(Values.Count));
    for (const TParamValue* v : Values)
        values.push_back(v->Value);
    Device->SetLuaDll(true);
    // Remembers that this copy holds the script, so that StopWriteMode lets it go a single time.
    FScriptHeld = true;
    // This must be set before the call below, as OnWriteSteps drops an answer that finds no copy
    // under way.
    FCopying = true;
    TDeviceBase* base = Device;
    // The first function runs on the worker and captures the device and a copy of the values,
    // nothing of the window, so it can finish after the window has closed. The second touches the
    // window and therefore checks the life token first.
    SourceUnit->WriteProp->RunScriptCall(
        [base, values = std::move(values)] {
            TWriteProp::TScriptResult r;
            r.Count = base->AskLuaItems(true, values, r.Error);
            return r;
        },
        [this, life = std::weak_ptr<int>(FLife)](const TWriteProp::TScriptResult& r) {
            if (!life.expired())
                OnWriteSteps(r.Count, r.Error);
        });
}

void TfrmPropCopy::OnWriteSteps(int steps, const std::string& error)
{
    if (!FCopying)
        return;
    StepCount = steps;
    // The maximum is kept at 1 or more, because a Qt progress bar whose minimum and maximum are
    // both 0 shows a busy animation.
    LMDProgressFill1->setMaximum(std::max(StepCount, 1));
    if (!error.empty()) {
        // The operator reads why in the message panel; the runner traced it too.
        if (DeviceEntry && DeviceEntry->Trace)
            DeviceEntry->Trace->Send(2, "", ("write steps failed : " + error).c_str());
        EndCopy(false);
        return;
    }
    TLuaRunner* r = Device ? Device->LuaRunner : nullptr;
    // A script that answers no steps has nothing to write, and the copy ends as not done.
    if (!r || StepCount <= 0) {
        EndCopy(false);
        return;
    }
    // The hooks have to be in place before WriteStep, through which the runner asks for the first
    // write.
    r->OnWriteItem = TLuaRunner::TWriteItem::Of<&TfrmPropCopy::OnWriteItemsNext>(this);
    r->OnItemResult = TLuaRunner::TItemResult::Of<&TfrmPropCopy::OnStepDone>(this);
    r->OnItemFail = TLuaRunner::TItemFail::Of<&TfrmPropCopy::OnStepFail>(this);
    RetryCount = 0;
    WriteIndex = 0;
    r->WriteStep(0, 0);
}

// Hands the outcome of the unit's write back to the runner, whose OnItemResult and OnItemFail
// hooks then carry the copy on.
void TfrmPropCopy::OnRunnerWriteDone(int16_t ok)
{
    if (Device && Device->LuaRunner)
        Device->LuaRunner->WriteDone(ok);
}

// The runner calls this with one step: a function code, a start address, a count of registers, and
// either ready words or the index in Values of the parameter for each register. The registers are
// worked out and checked first, then sent in one request. A refused step sends nothing and ends
// the copy.
void TfrmPropCopy::OnWriteItemsNext(int position, int fc, int address, int count, const int* params, int wordCount,
                                    const int32_t* words)
{
    TRACE_PLACE("TfrmPropCopy::OnWriteItemsNext", kTraceFile);
    if (!SourceUnit || SourceUnit->ConnectState != 1 || !SourceUnit->WriteProp) {
        TraceMessage(2, "WriteItems Stop!");
        // The runner is inside this call: it is let go once the call has returned.
        RunLater([this] {
            StopWriteMode();
            FCopying = false;
            if (OnCopyEnded)
                OnCopyEnded(false);
        });
        return;
    }
    LMDProgressFill1->setValue(std::min(position, LMDProgressFill1->maximum()));
    LMDProgressFill1->setFormat(QString::fromStdString(ProductName() + ">>" + std::to_string(SourceUnit->UnitAddress) +
                                                       " : " + std::to_string(position) + "/" +
                                                       std::to_string(StepCount)));
    const TWriteProp::TDoneEvent done = TWriteProp::TDoneEvent::Of<&TfrmPropCopy::OnRunnerWriteDone>(this);
    auto param = [&](int k) -> const TParamValue* {
        // A position beyond the count, or an index that points at no value, gives null; callers
        // treat that as a register without a parameter.
        const int i = params && k < count ? params[k] : -1;
        return i >= 0 && i < Values.Count ? Values.Items[i] : nullptr;
    };
    // The function code decides between one value and several, not the count, so a step of one
    // register can still go out as a multiple write.
    const bool single = [&] {
        const TMbFunction* f = FindMbFunction(static_cast<unsigned>(fc));
        return f && f->Request == TRequestShape::OneValue;
    }();
    // The step's registers, one word each: the script's own words (those it leaves out are
    // zeros), else the value of the parameter named at each register. A 32-bit parameter named
    // at two registers in a row fills both, in its word order; any other value goes into one
    // register whole. A value the grid would not write for its parameter, or one a register
    // cannot hold, ends the copy here, named, before anything of the step is sent; it is never cut.
    std::vector<int64_t> registers;
    std::string refusal;
    const int n = single ? 1 : count;
    for (int k = 0; k < n && refusal.empty(); ++k) {
        const TParamValue* v = param(k);
        const TMBParamList* p = v ? v->Param : nullptr;
        // This stays 0 for a register with neither words nor a parameter, which is then sent as
        // zero.
        int64_t word = 0;
        if (words && wordCount > 0) {
            // Words from the script win over parameters. With two words for three registers, the
            // third is sent as 0.
            word = k < wordCount ? words[k] : 0;
        } else if (p && p->DataType() == dtString) {
            // A text goes into its own registers, two characters each, zeros after its end: the
            // step names it at each of them in a row. A step naming it at fewer or more registers,
            // or a text longer than they hold, ends the copy named; nothing of it is cut.
            int run = 1;
            // Counts how many registers in a row name the same text. With Size 3 and the parameter
            // named three times, run is 3 and room is 6, so "ABCDE" goes out as 0x4142, 0x4344,
            // 0x4500.
            while (!single && k + run < n && params[k + run] == params[k])
                ++run;
            const size_t room = static_cast<size_t>(run) * 2;
            if (v->Text.empty() || run != p->Size || v->Text.size() > room) {
                const std::string why =
                    v->Text.empty()    ? "has no text to write"
                    : run != p->Size   ? "takes " + std::to_string(p->Size) + " registers, the step names it at " +
                                           std::to_string(run)
                                       : "is longer than " + std::to_string(room) + " characters";
                refusal = "write step refused : " + p->Name + ": \"" + v->Text + "\" " + why;
                break;
            }
            for (int j = 0; j < run; ++j) {
                // The cast to an unsigned byte keeps characters above 0x7F from becoming negative
                // and spoiling the upper half of the register.
                const auto at = [&](size_t i) { return i < v->Text.size() ? static_cast<uint8_t>(v->Text[i]) : 0; };
                registers.push_back(at(j * 2) << 8 | at(j * 2 + 1));
            }
            TraceMessage(0, "Param:%s = %s, %d", p->Name.c_str(), v->Text.c_str(), p->Size);
            // The loop adds one more itself, so k lands on the register after the text.
            k += run - 1;
            continue;
        } else if (p && p->DataType() == dtFloat) {
            // The grid never writes a floating-point register; the copy does not either.
            refusal = "write step refused : " + p->Name + " cannot be written to a floating-point register";
            break;
        } else if (p && (single || p->Size == 1 || p->Size == 2)) {
            const int type = p->DataType();
            // A 32-bit value is sent as two registers only when the step names it at two
            // neighbouring ones. Named once, it has to fit a single register, which is checked
            // further down.
            const bool pair = !single && p->Size == 2 && (type == dtInt32 || type == dtUInt32) && k + 1 < n &&
                              params[k + 1] == params[k];
            if (!pair)
                word = v->Value;
            // A lone value too large for a register skips this check and is refused below, where
            // the message gives the register's range.
            if (pair || (word >= INT16_MIN && word <= UINT16_MAX)) {
                const TPropValue* row =
                    p->PropIndex >= 0 && p->PropIndex < Rows.Count ? Rows.Items[p->PropIndex] : nullptr;
                std::string shown, why;
                // A format value is its two parts, each one byte: checked by the format's rule.
                const bool fits = p->ValueAct == 7
                                      ? HeldFormatWordFits(*p, v->Value, shown, why)
                                      : HeldValueFits(*p, *v, row && row->Kind == pkCombo, v->Value, shown, why);
                if (!fits) {
                    refusal = "write step refused : " + p->Name + ": \"" + shown + "\" " + why;
                    break;
                }
            }
            if (pair) {
                const std::vector<uint8_t> b = RegisterBytes32(v->Value, p->ValueInv);
                registers.push_back(b[0] << 8 | b[1]);
                registers.push_back(b[2] << 8 | b[3]);
                TraceMessage(0, "Param:%s = %d, %d, %d", p->Name.c_str(), static_cast<int>(v->Value), p->Size,
                             p->AddrUpDown);
                // The second register of the pair is already filled, so it is skipped.
                ++k;
                continue;
            }
        }
        // The range covers both signed and unsigned readings of 16 bits: -1 and 65535 are both
        // accepted and give the same bits, while -32769 and 65536 are refused.
        if (word < INT16_MIN || word > UINT16_MAX) {
            const std::string name = p ? p->Name : "word " + std::to_string(k + 1);
            refusal = "write step refused : " + name + " " + std::to_string(word) + " does not fit a register (" +
                      std::to_string(INT16_MIN) + " ~ " + std::to_string(UINT16_MAX) + ")";
            break;
        }
        registers.push_back(word);
        if (!single)
            TraceMessage(0, "Param:%s = %d, %d, %d", p ? p->Name.c_str() : "", static_cast<int>(word),
                         p ? p->Size : 0, p ? p->AddrUpDown : 0);
    }
    if (!refusal.empty()) {
        TraceMessage(2, "%s", refusal.c_str());
        if (DeviceEntry && DeviceEntry->Trace)
            DeviceEntry->Trace->Send(2, "", refusal.c_str());
        RunLater([this] { EndCopy(false); });
        return;
    }
    if (single) {
        // The mask turns a negative value into its 16-bit pattern, so -1 is sent as 65535.
        const int value = static_cast<int>(registers.empty() ? 0 : registers[0] & 0xFFFF);
        const TParamValue* v = param(0);
        TraceMessage(0, "Param:%s = %d", v && v->Param ? v->Param->Name.c_str() : "", value);
        SourceUnit->WriteProp->SetWriteSingle(SourceUnit->UnitAddress, address, wtHolding, count, value, done);
        return;
    }
    if (const std::string limit = MbQuantityRefusal(MbWriteFunction(TMbObject::Holding, true), count);
        !limit.empty()) {
        // More than one request can carry: the copy fails here, naming the limit, instead of the
        // step being cut, tried again or refused further down. The runner is let go once this
        // call has returned.
        TraceMessage(2, "write step refused : %s", limit.c_str());
        // The operator reads why in the message panel.
        if (DeviceEntry && DeviceEntry->Trace)
            DeviceEntry->Trace->Send(2, "", ("write step refused : " + limit).c_str());
        RunLater([this] { EndCopy(false); });
        return;
    }
    // Registers are laid out high byte first: 0x1234 becomes 12 34, and -2 becomes FF FE. The loop
    // above leaves exactly count registers in a multiple write, so they fill this buffer without
    // overrunning it. The length passed on below is in bytes, twice the count.
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * 2, 0);
    for (size_t k = 0; k < registers.size(); ++k) {
        bytes[k * 2] = static_cast<uint8_t>((registers[k] >> 8) & 0xFF);
        bytes[k * 2 + 1] = static_cast<uint8_t>(registers[k] & 0xFF);
    }
    SourceUnit->WriteProp->SetWriteMulti(SourceUnit->UnitAddress, address, wtHolding, count * 2, bytes.data(), done);
}

// The runner reports a finished step here. State 2 ends the copy as done; any other state goes on
// with the step numbered next. The count of tries starts again, so failures of one step do not use
// up those of another.
void TfrmPropCopy::OnStepDone(int next, int state)
{
    RetryCount = 0;
    if (state == 2) {
        RunLater([this] { SetWriteItemsCompleted(); });
        return;
    }
    WriteIndex = next;
    RunLater([this] {
        if (Device && Device->LuaRunner)
            Device->LuaRunner->WriteStep(WriteIndex, 0);
    });
}

// Repeats the same step, with 1 as the second argument of WriteStep where a first try passes 0,
// until the tries are used up. The copy then ends as failed, and the steps after it are not sent.
void TfrmPropCopy::OnStepFail()
{
    ++RetryCount;
    if (RetryCount < kTriesPerStep) {
        RunLater([this] {
            if (Device && Device->LuaRunner)
                Device->LuaRunner->WriteStep(WriteIndex, 1);
        });
        return;
    }
    RetryCount = 0;
    RunLater([this] { SetWriteItemsFailCompleted(); });
}

void TfrmPropCopy::StopWriteMode()
{
    // Once for the copy's one hold, whichever end comes first.
    if (!FScriptHeld)
        return;
    FScriptHeld = false;
    if (Device)
        Device->SetLuaWriteItems(false);
}

// The common end of finished, failed and refused copies; done is passed on to OnCopyEnded and
// changes nothing else. It must not run from inside a runner's hook, since it lets go of the
// script, so those paths come here through RunLater.
void TfrmPropCopy::EndCopy(bool done)
{
    LMDProgressFill1->setValue(LMDProgressFill1->maximum());
    LMDProgressFill1->setFormat(QString::fromStdString(
        ProductName() + ">>" + (SourceUnit ? std::to_string(SourceUnit->UnitAddress) : std::string()) + " : " +
        std::to_string(StepCount) + "/" + std::to_string(StepCount)));
    LMDProgressFill1->setVisible(false);
    TRACE_PLACE("TfrmPropCopy::SetWriteItemsCompleted", kTraceFile);
    TraceMessage(0, "Get Write Items Completed!");
    StopWriteMode();
    FCopying = false;
    // The listener is told last, when the script is released and FCopying is false, so it finds
    // the window idle.
    if (OnCopyEnded)
        OnCopyEnded(done);
}

void TfrmPropCopy::SetWriteItemsCompleted() { EndCopy(true); }

void TfrmPropCopy::SetWriteItemsFailCompleted() { EndCopy(false); }

}  // namespace mbdev
