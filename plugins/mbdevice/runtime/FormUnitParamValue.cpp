/*
 * Turns a device unit's settings and parameter values into a flat list of text rows, shows them in
 * a dialog and exports them as text, CSV, HTML, RTF or clipboard text. SetUnit takes a snapshot
 * through UnitValueRows into FRows, and Fill then draws FRows into the tree. The exporters and the
 * row delegate read FRows rather than the tree, so tree row i must stay the same row as FRows[i].
 * The file dialogs hand their answer to a callback, and saving continues from there.
 */
#include "FormUnitParamValue.h"

#include "Clslocalarea.h"
#include "Drawbox.h"
#include "MarkupText.h"
#include "NumberText.h"
#include "runtime/ClsDeviceUnit.h"
#include "model/ClsValueTexts.h"
#include "OpenForAnswer.h"
#include "Formmsg.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace mbdev {

// When set, these replace the real windows: RunSaveDialog and RunDialog call the hook and return
// without showing anything themselves.
TSaveDialogHook SaveDialogHook;
std::function<void(QDialog*)> DialogRunHook;

namespace {

// The answer reaches done only while parent lives: the window that asked may have gone meanwhile.
TFileChosen Guarded(QWidget* parent, TFileChosen done)
{
    // A null QPointer alone cannot tell "no parent was given" from "the parent was destroyed", so
    // hasOwner records which case applies. Without it, calls with no parent would never get their
    // answer.
    return [owner = QPointer<QWidget>(parent), hasOwner = parent != nullptr, done = std::move(done)](
               const QString& name, const QString& chosenFilter) {
        if ((hasOwner && !owner) || name.isEmpty() || !done)
            return;
        done(name, chosenFilter);
    };
}

// The filter string holds name filters separated by ";;". The answer comes through done, which
// runs only for an accepted dialog with a file selected.
void OpenFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& filter, const QString& ext,
                    TFileChosen done)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptOpen)
        dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(filter.split(QStringLiteral(";;")));
    // Qt wants the suffix without its dot. ".txt" has its last dot at 0, so mid(1) gives "txt"; a
    // plain "txt" gives lastIndexOf -1, so mid(0) keeps it whole.
    if (!ext.isEmpty())
        dialog->setDefaultSuffix(ext.mid(ext.lastIndexOf('.') + 1));
    OpenForAnswer(dialog, parent, [dialog, done = Guarded(parent, std::move(done))](int rc) {
        if (rc == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            done(dialog->selectedFiles().first(), dialog->selectedNameFilter());
    });
}

}  // namespace

void RunSaveDialog(QWidget* parent, const QString& filter, const QString& ext, TFileChosen done)
{
    if (SaveDialogHook) {
        // The hook receives the guarded callback too, so an empty name or a destroyed parent is
        // dropped just as with the real dialog.
        SaveDialogHook(parent, filter, ext, Guarded(parent, std::move(done)));
        return;
    }
    OpenFileDialog(parent, QFileDialog::AcceptSave, filter, ext, std::move(done));
}

void RunOpenDialog(QWidget* parent, const QString& filter, TFileChosen done)
{
    OpenFileDialog(parent, QFileDialog::AcceptOpen, filter, {}, std::move(done));
}

// Without a hook the dialog deletes itself on close, so it must be created with new and not be
// used after closing. open() returns at once, so code after this call runs while the window is
// still up. A hook gets the dialog before that attribute is set, so its lifetime is then not
// handled here.
void RunDialog(QDialog* dialog)
{
    if (DialogRunHook) {
        DialogRunHook(dialog);
        return;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
}

// Maps a read function code r to the conventional Modbus reference range and adds address a
// unchanged: r = 3 with a = 5 gives 40005, r = 4 gives 30005. With r = 0 there is no read code, so
// w decides: 1 gives a, 2 gives a + 40000, and other values give 0.
int ModbusReference(int r, int w, int a)
{
    switch (r) {
    case 1: return a;
    case 2: return a + 10000;
    case 3: return a + 40000;
    case 4: return a + 30000;
    case 0:
        if (w == 1)
            return a;
        if (w == 2)
            return a + 40000;
        return 0;
    default: return a;
    }
}

// Builds the 14 rows that precede the parameters. UnitValueRows fills them by position (3 to 10),
// and the RTF export drops the first two, so inserting or moving a name here means changing those
// indices as well. Rows 1 and 12 are blank spacers, and row 13 is the heading of the parameter
// table.
std::vector<TValueRow> FixedValueRows(const QDateTime& now)
{
    static const char* const names[] = {"Parameters Value", "", "General", "Company", "Device Name", "Model Name",
                                        "Unit Address", "Repeat Interval", "Frame Time", "Unit Name",
                                        "Device Version", "Date", "", "Parameter Name"};
    std::vector<TValueRow> rows;
    for (const char* n : names) {
        TValueRow r;
        r.Name = n;
        rows.push_back(r);
    }
    rows[0].Height = 30;
    rows[0].Kind = vkTitle;
    rows[2].Kind = vkSection;
    rows[11].Value = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    rows[13].Value = "Value";
    rows[13].Unit = "Unit";
    rows[13].Range = "Range";
    rows[13].Kind = vkSection;
    return rows;
}

namespace {

// Finds the text for a list value, or returns an empty string if no entry matches. ListSection -1
// searches the value's own Options; otherwise the parameter's shared list is searched, and the
// first match wins.
std::string ListText(const TMBParamList& p, const TParamValue& v)
{
    const int64_t x = v.Value;
    if (v.ListSection == -1) {
        for (const TListTypeValue* o : v.Options)
            if (o && o->Value == x)
                return o->Text;
        return {};
    }
    int section = 0;
    for (const TListTypeValue& item : p.Values) {
        // "-" entries split the list into sections counted from 0. With Off=0, On=1, "-", Low=0,
        // High=1, ListSection 1 and value 0 skip Off, step to section 1 and return "Low". For
        // ListSection 0 the separators are not counted, so the whole list is searched.
        if (v.ListSection > 0 && item.Text == "-") {
            ++section;
            continue;
        }
        if (section == std::max(0, v.ListSection) && item.Value == x)
            return item.Text;
    }
    return {};
}

}  // namespace

// Writes the display text of a value according to its parameter type. Branches that return early
// leave unit as it was passed in, and some leave value too, so callers should pass empty strings.
void ValueTexts(const TMBParamList& p, const TParamValue& v, std::string& value, std::string& unit)
{
    const int64_t x = v.Value;
    const int d = v.Decimals;
    switch (p.ParamType) {
    case dtList: value = ListText(p, v); return;
    // Only the low byte counts, read as signed: 200 becomes -56 here, while the unsigned case
    // below gives 200.
    case dtInt8: value = std::to_string(static_cast<int8_t>(x & 0xFF)); break;
    case dtUInt8: value = std::to_string(x & 0xFF); break;
    case dtInt16:
    case dtInt32:
        // Negative Decimals means the value already carries its own text, which is shown
        // unformatted.
        value = d < 0 ? v.Text : RegisterValueText(x, v);
        break;
    case dtUInt16: value = std::to_string(x & 0xFFFF); break;
    case dtUInt32: value = std::to_string(x & 0xFFFFFFFF); break;
    case dtFloat:
    case dtBitField: return;
    case dtString: value = v.Text; break;
    case dtTwoState:
    case dtOneBit: {
        // A position outside the parameter's Values leaves value untouched instead of reading past
        // the list.
        const int at = TwoStatePosition(&p, x);
        if (at >= 0 && at < p.Values.Count)
            value = p.Values.Items[at].Text;
        return;
    }
    default: return;
    }
    unit = p.Unit;
}

// Gives "min ~ max unit", or an empty string when no range is set. Limits are scaled like the
// value: 0 and 1000 with Decimals 1 become 0 and 100. Simple values and Decimals -1 skip the
// scaling, and -1 is turned into 0 digits for the number format.
std::string RangeText(const TMBParamList& p, const TParamValue& v)
{
    if (!v.RangeSet)
        return {};
    const int d = v.Decimals;
    double m = LimitValue(v.Min), M = LimitValue(v.Max);
    if (d != -1 && !v.Simple) {
        m /= std::pow(10.0, d);
        M /= std::pow(10.0, d);
    }
    const int k = d == -1 ? 0 : d;
    return NumberText(m, k) + " ~ " + NumberText(M, k) + " " + p.Unit;
}

// Fills the fixed rows from the unit and its device, then appends one row for each non-IO
// parameter. A unit without a DeviceBase yields only the fixed rows.
std::vector<TValueRow> UnitValueRows(const TDeviceUnit& unit, const QDateTime& now)
{
    std::vector<TValueRow> rows = FixedValueRows(now);
    const TDeviceBase* base = unit.DeviceBase;
    if (base && base->DevInfo) {
        rows[3].Value = base->DevInfo->Vendor;
        rows[4].Value = base->DevInfo->ProductName;
    }
    // The unit's own model name wins; ModelIndex is only a fallback and is checked against the
    // device's list before use.
    if (!unit.ModelName.empty())
        rows[5].Value = unit.ModelName;
    else if (base && unit.ModelIndex >= 0 && unit.ModelIndex < base->ModelNames.Count)
        rows[5].Value = base->ModelNames.Items[unit.ModelIndex];
    rows[6].Value = std::to_string(unit.UnitAddress);
    rows[7].Value = std::to_string(unit.RepeatInterval);
    rows[7].Unit = "msec";
    rows[8].Value = std::to_string(unit.FrameTime);
    rows[8].Unit = "msec";
    rows[9].Value = unit.UnitName;
    rows[10].Value = unit.VersionText;
    if (!base)
        return rows;
    const TParamProp& g = base->ParamProps[pgNotIO];
    // Rows and Params are parallel lists, where entry i of both describes the same parameter; the
    // loop stops at the shorter one.
    for (int i = 0; i < g.Rows.Count && i < g.Params.Count; ++i) {
        const TMBParamList* p = g.Params.Items[i];
        const TParamUI& ui = g.Rows.Items[i];
        TValueRow r;
        r.No = std::to_string(i + 1);
        // Parameters that belong to an item get its text in front, so item "Ch1" and parameter
        // "Gain" show as "Ch1 Gain".
        r.Name = ui.ItemIndex >= 0 ? ui.ItemText + " " + p->Name : p->Name;
        // The row's own value: group-1 positions skip IO rows, the unit's values do not.
        const TParamValue* v = ui.GroupIndex >= 0 && ui.GroupIndex < unit.Values.Count
                                   ? unit.Values.Items[ui.GroupIndex] : nullptr;
        // A value the unit read and that is not disabled (0, or 2 by the model), as its grid row.
        if (v && v->ReadState == 1 && v->EnableState != 0 && v->EnableState != 2) {
            ValueTexts(*p, *v, r.Value, r.Unit);
            r.Range = RangeText(*p, *v);
        } else {
            // The row stays in the table so that numbering follows the parameter list; vkNoValue
            // makes Fill draw it in grey.
            r.Value = r.Unit = r.Range = "---";
            r.Kind = vkNoValue;
        }
        rows.push_back(r);
    }
    return rows;
}

// Writes one line per row, ending in CR LF, with the five columns in the order shown on screen.
// Empty fields keep their separators, so columns still line up on blank rows.
std::string RowsAsText(const std::vector<TValueRow>& rows, const std::string& sep)
{
    std::string out;
    for (const TValueRow& r : rows)
        out += r.No + sep + r.Name + sep + r.Value + sep + r.Unit + sep + r.Range + "\r\n";
    return out;
}

std::string RowsAsHtml(const std::vector<TValueRow>& rows)
{
    std::string out = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                      "<title></title></head>\r\n<body>\r\n<table border=\"1\" cellspacing=\"0\">\r\n";
    for (const TValueRow& r : rows) {
        const bool bold = r.Kind == vkTitle || r.Kind == vkSection;
        out += "<tr>";
        for (const std::string* t : {&r.No, &r.Name, &r.Value, &r.Unit, &r.Range}) {
            out += bold ? "<td><b>" : "<td>";
            // An empty cell gets a non-breaking space so that browsers draw it with normal height
            // and border; other text is escaped before it enters the markup.
            out += t->empty() ? "&nbsp;" : vqx::HtmlEscape(*t);
            out += bold ? "</b></td>" : "</td>";
        }
        out += "</tr>\r\n";
    }
    out += "</table>\r\n</body>\r\n</html>\r\n";
    return out;
}

std::string RowsAsRtf(const std::vector<TValueRow>& rows)
{
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\uc1\r\n";
    // Right edges of the five cells in twips, measured from the row's left, not widths: the second
    // column runs from 600 to 3600. There must be one edge per text written below.
    static const int edges[] = {600, 3600, 5850, 7350, 9600};
    for (const TValueRow& r : rows) {
        out += "\\trowd";
        for (int e : edges)
            out += "\\clbrdrt\\brdrs\\clbrdrl\\brdrs\\clbrdrb\\brdrs\\clbrdrr\\brdrs\\cellx" + std::to_string(e);
        out += "\r\n";
        const bool bold = r.Kind == vkTitle || r.Kind == vkSection;
        // The space after \b ends the control word and is not printed. \b0 is needed because \pard
        // resets paragraph settings only, so bold would otherwise run on into later cells.
        for (const std::string* t : {&r.No, &r.Name, &r.Value, &r.Unit, &r.Range})
            out += std::string("\\pard\\intbl") + (bold ? "\\b " : " ") + vqx::RtfEscape(*t) + (bold ? "\\b0" : "") + "\\cell\r\n";
        out += "\\row\r\n";
    }
    out += "}\r\n";
    return out;
}

namespace {

// Gradient bands behind title and section rows; the rest as the tree paints it.
class TValueRowDelegate : public QStyledItemDelegate {
public:
    // Keeps a pointer to the dialog's FRows, not a copy, so new contents are seen without a new
    // delegate. The vector must outlive the delegate's use.
    TValueRowDelegate(const std::vector<TValueRow>* rows, QObject* parent) : QStyledItemDelegate(parent), FRows(rows) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        if (row >= 0 && row < int(FRows->size())) {
            const int kind = (*FRows)[row].Kind;
            if (kind == vkTitle || kind == vkSection) {
                const QRect r = option.rect;
                // QRect::right() is left + width - 1, hence the + 1: a cell at 0 with width 40 has
                // right() 39 and the band must end at 40. The band is drawn before the base class
                // paints, so the text lands on top of it.
                DrawGradientBox(painter, 0xFFFFFF, 8421504, gsVertical, r.left(), r.top(), r.right() + 1, r.bottom() + 1);
            }
        }
        QStyledItemDelegate::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const int row = index.row();
        const int h = row >= 0 && row < int(FRows->size()) ? (*FRows)[row].Height : -1;
        // A negative Height means the default of 20 pixels.
        s.setHeight(h >= 0 ? h : 20);
        return s;
    }

private:
    const std::vector<TValueRow>* FRows;
};

}  // namespace

// Builds the window with an empty tree; rows appear once SetUnit is called.
TfrmParamUnitValue::TfrmParamUnitValue(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmParamUnitValue"));
    setWindowTitle(QStringLiteral("Paramters Value"));
    resize(678, 596);
    setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menu = new QWidget(this);
    menu->setObjectName(QStringLiteral("pnlMenu"));
    menu->setStyleSheet(QStringLiteral("#pnlMenu { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 white, stop:1 #1f3f3f); }"));
    auto* bar = new QHBoxLayout(menu);
    bar->setContentsMargins(4, 4, 4, 4);
    FSave = new QToolButton(menu);
    FSave->setObjectName(QStringLiteral("LMDSpeedButton1"));
    FSave->setText(QString::fromUtf8("다른이름으로 저장"));
    FSave->setMinimumWidth(178);
    FSave->setPopupMode(QToolButton::InstantPopup);
    auto* popup = new QMenu(FSave);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    const char* const kinds[] = {"*.txt", "*.csv", "*.html", "*.rtf"};
    // The tag is the format number used by SaveAs and SaveRowsTo, so the order of kinds must match
    // the filters, extensions and switch cases there.
    for (int tag = 0; tag < 4; ++tag)
        connect(popup->addAction(QString::fromLatin1(kinds[tag])), &QAction::triggered, this, [this, tag] { SaveAs(tag); });
    connect(popup->addAction(QStringLiteral("Clipboard")), &QAction::triggered, this, [this] { CopyAll(); });
    FSave->setMenu(popup);
    FClose = new QToolButton(menu);
    FClose->setObjectName(QStringLiteral("LMDSpeedButton2"));
    FClose->setText(QString::fromUtf8("닫기"));
    FClose->setMinimumWidth(81);
    connect(FClose, &QToolButton::clicked, this, &QDialog::accept);
    bar->addWidget(FSave);
    bar->addWidget(FClose);
    bar->addStretch();
    layout->addWidget(menu);
    FTree = new QTreeWidget(this);
    FTree->setObjectName(QStringLiteral("vst"));
    FTree->setColumnCount(5);
    FTree->setRootIsDecorated(false);
    FTree->setTextElideMode(Qt::ElideNone);
    FTree->setUniformRowHeights(false);
    FTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree->setStyleSheet(QStringLiteral("QTreeWidget { background: white; color: navy; gridline-color: #c0c0c0; }"
                                        "QTreeWidget::item { border-bottom: 1px solid #d8d8d8; border-right: 1px solid #d8d8d8; }"));
    // The view does not take ownership of a delegate, so FTree is passed as its parent to have it
    // deleted with the tree.
    FTree->setItemDelegate(new TValueRowDelegate(&FRows, FTree));
    const int widths[] = {40, 200, 150, 100, 150};
    for (int c = 0; c < 5; ++c)
        FTree->setColumnWidth(c, widths[c]);
    // Lets eventFilter see key presses before the tree handles them.
    FTree->installEventFilter(this);
    layout->addWidget(FTree);
}

// Applies translated texts by fixed position: 31 is the window title, 9 the save button and 12 the
// close button. A shorter list keeps the current text, so 20 entries would change both buttons but
// not the title.
void TfrmParamUnitValue::SetTexts(const TTList<std::string>& texts)
{
    auto text = [&](int i, const QString& fallback) {
        return i < texts.Count ? QString::fromStdString(texts.Items[i]) : fallback;
    };
    setWindowTitle(text(31, windowTitle()));
    FSave->setText(text(9, FSave->text()));
    FClose->setText(text(12, FClose->text()));
    SetLanguageFont(GetLocalLanguage());
}

void TfrmParamUnitValue::SetLanguageFont(const std::string& language)
{
    // Qt picks glyphs by script itself; the language only decides the preferred family.
    QFont f = FTree->font();
    // The current family stays first and the named ones serve as fallbacks for glyphs it lacks.
    // The list is rebuilt from the first family each time, so repeated calls do not make it grow.
    // Other languages leave the font as it is.
    if (language == "Korean")
        f.setFamilies({f.family(), QStringLiteral("Noto Sans CJK KR"), QStringLiteral("NanumGothic")});
    else if (language == "Japanese")
        f.setFamilies({f.family(), QStringLiteral("Noto Sans CJK JP")});
    else if (language == "Simplified Chinese")
        f.setFamilies({f.family(), QStringLiteral("Noto Sans CJK SC")});
    FTree->setFont(f);
    FTree->header()->setFont(f);
}

// The unit is read only during this call. Later changes to it, and the time in the Date row, show
// up only after another SetUnit.
void TfrmParamUnitValue::SetUnit(const TDeviceUnit& unit)
{
    FRows = UnitValueRows(unit, QDateTime::currentDateTime());
    Fill();
}

// Rebuilds the tree with one top-level item per row, in FRows order; SelectedRows depends on that
// order.
void TfrmParamUnitValue::Fill()
{
    FTree->clear();
    FTree->setHeaderHidden(true);
    const QFont base = FTree->font();
    for (const TValueRow& r : FRows) {
        auto* item = new QTreeWidgetItem(FTree);
        const std::string* texts[] = {&r.No, &r.Name, &r.Value, &r.Unit, &r.Range};
        for (int c = 0; c < 5; ++c) {
            item->setText(c, QString::fromStdString(*texts[c]));
            // Each cell starts again from the base font, so bold or the large title size does not
            // carry over to the next one.
            QFont f = base;
            QColor colour(Qt::black);
            switch (r.Kind) {
            case vkTitle:
                if (c == 1) {
                    f.setBold(true);
                    f.setPixelSize(20);
                    colour = Qt::white;
                }
                break;
            case vkSection: f.setBold(true); break;
            case vkRow:
                // In ordinary rows the number, name and value are bold, and only the value is
                // green.
                f.setBold(c <= 2);
                colour = c == 2 ? QColor(0, 128, 0) : QColor(Qt::black);
                break;
            default: colour = QColor(128, 128, 128); break;
            }
            item->setFont(c, f);
            item->setForeground(c, colour);
        }
    }
}

// Returns the rows in table order, whatever order they were selected in.
std::vector<TValueRow> TfrmParamUnitValue::SelectedRows() const
{
    std::vector<TValueRow> out;
    for (int i = 0; i < FTree->topLevelItemCount() && i < int(FRows.size()); ++i)
        if (FTree->topLevelItem(i)->isSelected())
            out.push_back(FRows[i]);
    return out;
}

// Returns before anything is saved; the file is written when the dialog answers. Capturing this is
// acceptable because RunSaveDialog drops the answer if this window is gone. Numbers outside 0 to 3
// are ignored.
void TfrmParamUnitValue::SaveAs(int kind)
{
    static const char* const filters[] = {"Text File(*.txt)", "CSV File(*.csv)", "HTML File(*.html)", "RTF File(*.rtf)"};
    static const char* const exts[] = {".txt", ".csv", ".html", ".rtf"};
    if (kind < 0 || kind > 3)
        return;
    RunSaveDialog(this, QString::fromLatin1(filters[kind]), QString::fromLatin1(exts[kind]),
                  [this, kind](const QString& name, const QString&) { SaveRowsTo(name, kind); });
}

void TfrmParamUnitValue::SaveRowsTo(const QString& name, int kind)
{
    std::string content;
    switch (kind) {
    case 0: content = RowsAsText(FRows, "\t"); break;
    case 1: content = RowsAsText(FRows, ","); break;
    case 2: content = RowsAsHtml(FRows); break;
    // RTF leaves out the title and the blank row below it. The min keeps the start within the
    // vector when it holds fewer than two rows.
    default: content = RowsAsRtf(std::vector<TValueRow>(FRows.begin() + std::min<size_t>(2, FRows.size()), FRows.end())); break;
    }
    SaveChosenFile(name, content, this);
}

// Copies the whole table, unlike the copy key, which takes only the selected rows.
void TfrmParamUnitValue::CopyAll()
{
    QApplication::clipboard()->setText(QString::fromStdString(RowsAsText(FRows, "\t")));
}

// Replaces the tree's own copy key handling, which would take just the current cell, with all
// columns of the selected rows. Returning true stops the event from reaching the tree.
bool TfrmParamUnitValue::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == FTree && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(QString::fromStdString(RowsAsText(SelectedRows(), "\t")));
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TfrmParamUnitValue::keyPressEvent(QKeyEvent* e)
{
    // QDialog would reject on Escape; accepting gives the same result as the close button.
    if (e->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

}  // namespace mbdev
