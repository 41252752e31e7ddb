/*
 * Lets an operator choose which parameters a device unit hides and which ones form its user group,
 * and exchanges both settings with the unit or with XML files. The model keeps the tables, the
 * mask words and the group order; the grids draw straight from it and turn clicks into model
 * changes. The window talks to the unit in conversations of three steps: open access, read or
 * write, close access. RunStep sends the request of the current step and the result callbacks pick
 * the next one. Unit has to be set before SetMasks or SetUserGroups, which fill the panels and
 * start the first read. Edits stay in memory until written, and a red dot marks entries whose
 * state differs from the one noted for the unit.
 */
#include "FormUserGroup.h"
#include "NumberText.h"

#include "Drawbox.h"
#include "FormUnitParamValue.h"
#include "Formmsg.h"
#include "Tracedaq.h"
#include "runtime/ClsDeviceUnit.h"
#include "runtime/ClsDeviceXML.h"
#include "runtime/ClsWriteProp.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <pugixml.hpp>

#include <sstream>

namespace mbdev {

namespace {

const char* const kTraceFile = "FormUserGroup";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Takes true or false in any letter case with blanks around it, then falls back to a number: "2"
// gives true, while "0" and unreadable text give false.
bool BoolText(const char* s)
{
    const QString t = QString::fromUtf8(s).trimmed().toLower();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    int v = 0;
    return ReadIntText(t.toStdString(), v) && v != 0;
}

// Notes which unit the file was saved from. The load methods below do not read these attributes
// back, so they do not restrict where a file can be loaded.
void Identity(pugi::xml_node n, const std::string& model, int hw, int sw)
{
    n.append_attribute("ModelName") = model.c_str();
    n.append_attribute("HWVer") = hw;
    n.append_attribute("SWVer") = sw;
}

std::string DocText(const pugi::xml_document& doc)
{
    std::ostringstream s;
    doc.save(s, "  ");
    return s.str();
}

}  // namespace

// ---- model

void TUserSetModel::SetMasks(TTList<TMBParaMaskList>* masks)
{
    // The table stays with the caller and its entries are changed in place, so it must outlive its
    // use here.
    Masks = masks;
    MaskWords.clear();
    if (!masks)
        return;
    for (TMBParaMaskList& m : *masks) {
        // The page starts with nothing hidden, whatever the words below hold, until a read brings
        // the unit's state.
        m.Hide = 0;
        // Type 0 marks a group title, which has no bit in the unit and so needs no word.
        if (m.Type == 0)
            continue;
        // Several entries share a register, one bit each, so an address gets one word, in order of
        // first appearance: entries at 100, 100 and 101 give two words.
        bool known = false;
        for (const TMBParaMaskAllValue& w : MaskWords)
            known = known || w.Addr == m.Addr;
        // One block write carries the words: more than it holds are never read nor written.
        if (!known && int(MaskWords.size()) < kMaxUserRegs)
            MaskWords.push_back({m.Addr, 65535});
    }
}

void TUserSetModel::SetUserGroups(TTList<TMBUserGroupList>* groups, int userGroupNum)
{
    UserGroups = groups;
    UserGroupNum = userGroupNum;
    // Group holds pointers into the table, so it is emptied whenever the table is exchanged. The
    // table must not move its entries while the group is in use.
    Group.clear();
    if (groups)
        for (TMBUserGroupList& e : *groups)
            e.InGroup = 0;
}

// Copies an entry's Hide flag into its word, where a set bit means hidden. With a word of 0x0005,
// hiding bit 1 gives 0x0007 and showing it again gives 0x0005. Bits outside 0 to 15 and addresses
// without a word are ignored.
void TUserSetModel::SetMaskBit(const TMBParaMaskList& m)
{
    for (TMBParaMaskAllValue& w : MaskWords)
        if (w.Addr == m.Addr && m.Bit >= 0 && m.Bit < 16) {
            if (m.Hide)
                w.Value |= 1 << m.Bit;
            else
                w.Value &= ~(1 << m.Bit);
        }
}

void TUserSetModel::ClickMask(int row, int group)
{
    // The grid has the title in row 0 and a blank row 1, so the first parameter, in row 2, is
    // entry 0 of its group.
    int index = -1;
    TMBParaMaskList* e = FindMaskEntry(row - 2, group, &index);
    if (!e)
        return;
    TRACE_PLACE("TfrmUserGroup::vstMaskMouseDown", kTraceFile);
    if (e->Type != 0) {
        // Walks back to the title of this parameter's group and shows it as not hidden, since the
        // title no longer speaks for the whole group once a single parameter is changed.
        for (int i = index - 1; i >= 0; --i)
            if (Masks->Items[i].Type == 0) {
                Masks->Items[i].Hide = 0;
                break;
            }
        e->Hide = !e->Hide;
        SetMaskBit(*e);
        for (const TMBParaMaskAllValue& w : MaskWords)
            if (w.Addr == e->Addr)
                TraceMessage(0, "%04X, %d, %d", unsigned(w.Value), e->Bit, e->Hide);
        for (size_t k = 0; k < MaskWords.size(); ++k)
            TraceMessage(0, "%d, %04X", int(k), unsigned(MaskWords[k].Value));
        return;
    }
    // A click on a title flips it and gives its new state to the entries that follow, up to the
    // next title or the end of the table.
    e->Hide = !e->Hide;
    for (int i = index + 1; i < Masks->Count && Masks->Items[i].Type != 0; ++i) {
        TMBParaMaskList& m = Masks->Items[i];
        m.Hide = e->Hide;
        // The opposite value makes the two flags differ, so each parameter of the group is marked
        // as pending, even one that already had this state in the unit.
        m.UnitHide = !e->Hide;
        SetMaskBit(m);
        TraceMessage(0, "%04X, %d, %d", 0u, m.Bit, m.Hide);
    }
}

// Shows every parameter again, in the flags and in the words that a write sends. UnitHide is left
// alone, so parameters the unit still hides appear as pending.
void TUserSetModel::MaskFactoryDefault()
{
    if (Masks)
        for (TMBParaMaskList& m : *Masks)
            m.Hide = 0;
    for (TMBParaMaskAllValue& w : MaskWords)
        w.Value = 0;
}

// Tells whether the words can travel in one request. Addresses 100, 101, 102 can; 100, 102 or 101,
// 100 cannot. An empty list or a single word counts as one block. The sending step and the result
// callbacks each ask this again, so MaskWords must keep its addresses during a conversation.
bool TUserSetModel::MaskWordsInOneBlock() const
{
    for (size_t k = 1; k < MaskWords.size(); ++k)
        if (MaskWords[k].Addr != MaskWords[0].Addr + int32_t(k))
            return false;
    return true;
}

// Here first is the index of the word that the reply starts with: 0 for a block, the current word
// when they are read one by one. An odd last byte and registers beyond the list are ignored.
void TUserSetModel::ApplyMaskRead(int length, const uint8_t* data, size_t first)
{
    TRACE_PLACE("TfrmUserGroup::OnProcResultOk", kTraceFile);
    for (int k = 0; k < length / 2 && first + size_t(k) < MaskWords.size(); ++k) {
        TMBParaMaskAllValue& w = MaskWords[first + size_t(k)];
        // Registers arrive high byte first: 01 02 gives 1 * 256 + 2 = 258, which hides bits 1 and
        // 8.
        w.Value = data[2 * k] * 256 + data[2 * k + 1];
        TraceMessage(0, "value %d : %d, %02X, %02X, %02X", k, w.Addr, data[2 * k], data[2 * k + 1], unsigned(w.Value));
        if (Masks)
            for (TMBParaMaskList& m : *Masks)
                if (m.Type != 0 && m.Addr == w.Addr && m.Bit >= 0 && m.Bit < 16)
                    m.Hide = m.UnitHide = (w.Value >> m.Bit) & 1;
    }
}

// Lays the words out high byte first, in list order. The result fits one multiple write only when
// the addresses follow each other, which RunStep checks first.
std::vector<uint8_t> TUserSetModel::MaskData() const
{
    std::vector<uint8_t> out;
    for (const TMBParaMaskAllValue& w : MaskWords) {
        out.push_back(uint8_t((w.Value >> 8) & 0xFF));
        out.push_back(uint8_t(w.Value & 0xFF));
    }
    return out;
}

// The number of registers the group takes in the unit. A count of zero or less gives 0, which
// blocks adding entries and lets the read and write steps pass without a request.
int TUserSetModel::GroupLimit() const
{
    return std::clamp(UserGroupNum, 0, kMaxUserRegs);
}

bool TUserSetModel::AddToGroup(TMBUserGroupList* e)
{
    // Refuses a null entry, so a lookup result can be passed in unchecked, and also titles,
    // entries already in the group and a full group.
    if (!e || e->Type == 0 || e->InGroup || int(Group.size()) >= GroupLimit())
        return false;
    // UnitInGroup stays as it was, so an entry the unit does not have yet is marked as pending.
    e->InGroup = 1;
    Group.push_back(e);
    return true;
}

bool TUserSetModel::RemoveFromGroup(int index)
{
    if (index < 0 || index >= int(Group.size()))
        return false;
    TMBUserGroupList* e = Group[size_t(index)];
    // Set so that it differs from InGroup: the entry is then marked as pending in the parameter
    // table after leaving the group.
    e->UnitInGroup = 1;
    e->InGroup = 0;
    Group.erase(Group.begin() + index);
    return true;
}

// Swaps the entry with its neighbour and returns the row to select next. In a group of three,
// moving row 0 down returns 1, while moving row 2 down changes nothing and returns 2. Moving down
// without a selection just selects row 0, or gives -1 for an empty group.
int TUserSetModel::MoveInGroup(int index, int down)
{
    const int n = int(Group.size());
    if (down > 0) {
        if (index < 0)
            return n > 0 ? 0 : -1;
        if (index + 1 >= n)
            return index;
        std::swap(Group[size_t(index)], Group[size_t(index + 1)]);
        return index + 1;
    }
    if (index <= 0 || index >= n)
        return index;
    std::swap(Group[size_t(index)], Group[size_t(index - 1)]);
    return index - 1;
}

// Empties the group but keeps UnitInGroup, so the marks still compare with the state last noted
// for the unit.
void TUserSetModel::ResetAll()
{
    Group.clear();
    if (UserGroups)
        for (TMBUserGroupList& e : *UserGroups)
            e.InGroup = 0;
}

void TUserSetModel::UserFactoryDefault()
{
    if (UserGroups)
        for (TMBUserGroupList& e : *UserGroups) {
            // The entries that were in the group until now are noted as being in the unit, so
            // exactly these become pending. The group is compared by Value and must therefore be
            // cleared after this loop, not before it.
            bool was = false;
            for (const TMBUserGroupList* g : Group)
                was = was || g->Value == e.Value;
            e.UnitInGroup = was;
            e.InGroup = 0;
        }
    Group.clear();
}

void TUserSetModel::ApplyUserRead(int length, const uint8_t* data)
{
    Group.clear();
    if (!UserGroups)
        return;
    // The group is what the unit holds now: entries not in the table are out of it.
    for (TMBUserGroupList& e : *UserGroups)
        e.InGroup = e.UnitInGroup = 0;
    // The order of the registers is the order of the group.
    for (int k = 0; k < length / 2; ++k) {
        const int v = data[2 * k] * 256 + data[2 * k + 1];
        // The first entry with this value that is not a title is taken. Values unknown to the
        // table and repeated ones are dropped, so the group can end up shorter than the reply.
        for (TMBUserGroupList& e : *UserGroups)
            if (e.Type != 0 && e.Value == v) {
                if (!e.InGroup && int(Group.size()) < kMaxUserRegs) {
                    e.InGroup = e.UnitInGroup = 1;
                    Group.push_back(&e);
                }
                break;
            }
    }
}

// Fills all registers of the group, high byte first, with zeros after the last entry, so that a
// shorter group also overwrites the old tail. With a limit of 4 and the values 258 and 3 the bytes
// are 01 02 00 03 00 00 00 00.
std::vector<uint8_t> TUserSetModel::UserData() const
{
    std::vector<uint8_t> out;
    const int regs = GroupLimit();
    for (int k = 0; k < regs; ++k) {
        const int v = k < int(Group.size()) ? Group[size_t(k)]->Value : 0;
        out.push_back(uint8_t((v >> 8) & 0xFF));
        out.push_back(uint8_t(v & 0xFF));
    }
    return out;
}

std::string TUserSetModel::MaskXml(const std::string& model, int hw, int sw) const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Mask");
    root.append_attribute("xmlns") = kXsiNamespace;
    pugi::xml_node item = root.append_child("MaskItem");
    Identity(item, model, hw, sw);
    // One Item for each table entry, titles included. They carry no address or name, so their
    // position is what ties them to the table on loading.
    if (Masks)
        for (const TMBParaMaskList& m : *Masks)
            item.append_child("Item").append_attribute("Hide") = m.Hide ? "true" : "false";
    return DocText(doc);
}

// Returns false only for text that does not parse or has no root element, and then changes
// nothing. A missing MaskItem still counts as loaded and leaves the flags as they are.
bool TUserSetModel::LoadMaskXml(const std::string& text)
{
    pugi::xml_document doc;
    if (!doc.load_string(text.c_str()) || !doc.document_element())
        return false;
    if (!Masks)
        return true;
    int i = 0;
    for (pugi::xml_node c : doc.document_element().child("MaskItem").children()) {
        // Comments and text between the elements must not advance the position, or the following
        // flags would land on the wrong entries.
        if (c.type() != pugi::node_element)
            continue;
        // Surplus items are ignored; if there are too few, the remaining entries keep their flags.
        if (i >= Masks->Count)
            break;
        TMBParaMaskList& m = Masks->Items[i++];
        // Both flags take the file's value, so loaded entries are not marked as pending.
        m.Hide = m.UnitHide = BoolText(c.attribute("Hide").value());
    }
    // A write sends the words and not the flags, so the words have to follow once the flags are
    // loaded.
    for (const TMBParaMaskList& m : *Masks)
        if (m.Type != 0)
            SetMaskBit(m);
    return true;
}

std::string TUserSetModel::UserXml(const std::string& model, int hw, int sw) const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("UserGroup");
    root.append_attribute("xmlns") = kXsiNamespace;
    pugi::xml_node inner = root.append_child("UserGroup");
    Identity(inner, model, hw, sw);
    // The order of the items keeps the order of the group.
    for (const TMBUserGroupList* e : Group)
        inner.append_child("Item").append_attribute("User") = e->Value;
    return DocText(doc);
}

bool TUserSetModel::LoadUserXml(const std::string& text)
{
    pugi::xml_document doc;
    if (!doc.load_string(text.c_str()) || !doc.document_element())
        return false;
    // Cleared only after the text has parsed, so an unreadable file leaves the present group in
    // place.
    Group.clear();
    if (!UserGroups)
        return true;
    for (TMBUserGroupList& e : *UserGroups)
        e.InGroup = e.UnitInGroup = 0;
    for (pugi::xml_node c : doc.document_element().child("UserGroup").children()) {
        if (c.type() != pugi::node_element)
            continue;
        const int v = TypedIntOr(c.attribute("User").value(), 0);
        for (TMBUserGroupList& e : *UserGroups)
            if (e.Type != 0 && e.Value == v) {
                // Repeated values are skipped and the group is cut at the number of registers the
                // unit offers.
                if (!e.InGroup && int(Group.size()) < GroupLimit()) {
                    e.InGroup = e.UnitInGroup = 1;
                    Group.push_back(&e);
                }
                break;
            }
    }
    return true;
}

// ---- grids

enum TGridKind { gkMask, gkUser, gkGroup };

// One widget class for the mask table, the parameter table and the group list. Each group of a
// table takes two columns, a name and a short display text. In the two tables row 0 is the title
// and row 1 stays blank; the group list has neither, so its row is the index in Model.Group.
class TUserGrid : public QWidget {
public:
    // The scroll area later becomes the parent widget, so the window is kept in FForm instead of
    // being looked up through the parent.
    TUserGrid(TfrmUserGroup* form, TGridKind kind) : QWidget(form), FForm(form), FKind(kind)
    {
        setObjectName(kind == gkMask ? QStringLiteral("vstMask") : kind == gkUser ? QStringLiteral("vstUser") : QStringLiteral("vstUserGroup"));
        setFocusPolicy(Qt::StrongFocus);
        Relayout();
    }
    static constexpr int kRowHeight = 26;
    int SelCol = -1, SelRow = -1;

    // Has to run after the number of rows may have changed: hit testing uses the counts stored
    // here. The selection is not touched.
    void Relayout()
    {
        int groups = 1, rows = 0;
        if (FKind == gkMask && FForm->Model.Masks)
            TUserSetModel::Shape(*FForm->Model.Masks, groups, rows);
        else if (FKind == gkUser && FForm->Model.UserGroups)
            TUserSetModel::Shape(*FForm->Model.UserGroups, groups, rows);
        else if (FKind == gkGroup)
            rows = int(FForm->Model.Group.size());
        FGroups = groups;
        FRows = rows;
        setMinimumSize(std::max(1, groups) * 220, std::max(1, rows) * kRowHeight);
        update();
    }
    int Rows() const { return FRows; }
    int Groups() const { return FGroups; }
    QRect Cell(int col, int row) const
    {
        // A pair of columns is 220 wide, 150 for the name and 70 for the display text. Column 3
        // therefore starts at 220 + 150 = 370.
        const int x = (col / 2) * 220 + (col % 2 ? 150 : 0);
        return QRect(x, row * kRowHeight, col % 2 ? 70 : 150, kRowHeight);
    }
    bool CellAt(QPoint p, int& col, int& row) const
    {
        // Division rounds towards zero, so without this test a point just left of or above the
        // grid would count as column or row 0.
        if (p.x() < 0 || p.y() < 0)
            return false;
        const int pair = p.x() / 220, off = p.x() % 220;
        // The inverse of Cell: x = 380 gives pair 1 and offset 160, so column 3. The outputs are
        // also set for a point outside the grid, which is why callers reset them when the result
        // is false.
        col = pair * 2 + (off >= 150 ? 1 : 0);
        row = p.y() / kRowHeight;
        return pair < FGroups && row < FRows;
    }
    // The grid's cell as a click of the operator.
    void Click(int col, int row, bool dbl);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override
    {
        int c, r;
        if (!CellAt(e->position().toPoint(), c, r))
            c = r = -1;
        // A mask toggles as soon as the button goes down, and the group list selects here. The
        // parameter table waits for the release.
        if (FKind == gkMask) {
            if (c >= 0)
                Click(c, r, false);
        } else if (FKind == gkGroup) {
            SelCol = c;
            SelRow = r;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        int c, r;
        if (!CellAt(e->position().toPoint(), c, r))
            c = r = -1;
        // The release that ends a double click arrives here too, so after an entry is removed from
        // the group the row now under the pointer becomes selected.
        if (FKind != gkMask) {
            SelCol = c;
            SelRow = r;
            update();
        }
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        int c, r;
        // Qt delivers the second press of a double click here and not to mousePressEvent. A mask
        // cell therefore toggles once for each of two quick clicks.
        if (CellAt(e->position().toPoint(), c, r))
            Click(c, r, true);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        // The space bar does the same as a double click on the selected parameter.
        if (FKind == gkUser && e->key() == Qt::Key_Space && SelRow >= 0) {
            Click(SelCol, SelRow, true);
            return;
        }
        QWidget::keyPressEvent(e);
    }

private:
    void PaintCell(QPainter& p, int col, int row, const std::string& full, const std::string& dev, bool hidden,
                   bool pending, bool selected, bool title, QColor bandEnd, QColor fill);
    TfrmUserGroup* FForm;
    TGridKind FKind;
    int FGroups = 1, FRows = 0;
};

void TUserGrid::Click(int col, int row, bool dbl)
{
    TUserSetModel& m = FForm->Model;
    if (FKind == gkMask) {
        SelCol = col;
        SelRow = row;
        m.ClickMask(row, col / 2);
        FForm->Repaint();
        return;
    }
    SelCol = col;
    SelRow = row;
    if (FKind == gkUser && dbl) {
        // A title or an empty cell is refused by AddToGroup, so the list is laid out again only
        // when it really grew.
        if (m.AddToGroup(m.FindUserEntry(row - 2, col / 2)))
            FForm->GroupList()->Relayout();
    } else if (FKind == gkGroup && dbl) {
        // The group list has no title rows, so the row needs no offset.
        if (m.RemoveFromGroup(row)) {
            SelCol = SelRow = -1;
            Relayout();
        }
    }
    FForm->Repaint();
}

// Draws one cell: odd columns show the display text on a gradient, even columns the name, aligned
// right. A selected cell gets a plain fill in place of the gradient.
void TUserGrid::PaintCell(QPainter& p, int col, int row, const std::string& full, const std::string& dev, bool hidden,
                          bool pending, bool selected, bool title, QColor bandEnd, QColor fill)
{
    const QRect r = Cell(col, row);
    const QColor ink = hidden ? QColor(210, 210, 210) : QColor(Qt::black);
    if (selected)
        p.fillRect(r, fill);
    if (col % 2) {
        if (!selected)
            DrawGradientBox(&p, 0xFFFFFF, uint32_t(bandEnd.red() | bandEnd.green() << 8 | bandEnd.blue() << 16), gsVertical,
                            r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        QFont f(FForm->SegmentFamily);
        f.setPointSize(15);
        f.setBold(title || FKind == gkGroup);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(dev));
        // The red dot appears only while Step is stClose, where a conversation ends and where a
        // failed write puts it. During opening, reading and writing the marks are not drawn.
        if (pending && FForm->Step == TfrmUserGroup::stClose) {
            p.setPen(Qt::red);
            p.setBrush(Qt::red);
            p.drawEllipse(QRect(r.left() + 2, r.top() + 2, 5, 5));
            p.setBrush(Qt::NoBrush);
        }
    } else {
        QFont f(QStringLiteral("Microsoft Sans Serif"));
        f.setPointSize(9);
        f.setBold(title);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(r.adjusted(2, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(full));
    }
}

void TUserGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    TUserSetModel& m = FForm->Model;
    if (FKind == gkGroup) {
        for (int row = 0; row < int(m.Group.size()); ++row) {
            const TMBUserGroupList* e = m.Group[size_t(row)];
            // In the group list both cells of the selected row are filled, while the two tables
            // below fill the single selected cell.
            for (int col = 0; col < 2; ++col)
                PaintCell(p, col, row, e->FullName, e->DevName, false, e->InGroup != e->UnitInGroup, row == SelRow,
                          false, QColor(222, 255, 181), QColor(255, 255, 0));
        }
        return;
    }
    for (int g = 0; g < FGroups; ++g)
        for (int row = 0; row < FRows; ++row) {
            if (row == 1)
                continue;
            for (int half = 0; half < 2; ++half) {
                const int col = g * 2 + half;
                const bool selected = col == SelCol && row == SelRow;
                if (FKind == gkMask) {
                    const TMBParaMaskList* e = m.FindMaskEntry(row - 2, g);
                    if (!e)
                        continue;
                    const bool hidden = e->Hide;
                    const QColor band = hidden ? QColor(230, 230, 230) : row == 0 ? QColor(200, 255, 136) : QColor(222, 255, 181);
                    PaintCell(p, col, row, e->FullName, e->DevName, hidden, row > 0 && e->Hide != e->UnitHide, selected,
                              row == 0, band, hidden ? QColor(128, 128, 128) : QColor(255, 255, 0));
                } else {
                    const TMBUserGroupList* e = m.FindUserEntry(row - 2, g);
                    if (!e)
                        continue;
                    // A title is never drawn as being in the group and carries no pending mark.
                    const bool in = row > 0 && e->InGroup;
                    const QColor band = row == 0 ? QColor(128, 128, 128) : in ? QColor(230, 230, 230) : QColor(222, 255, 181);
                    PaintCell(p, col, row, e->FullName, e->DevName, in, row > 0 && e->InGroup != e->UnitInGroup, selected,
                              row == 0, band, in || row == 0 ? QColor(128, 128, 128) : QColor(255, 255, 0));
                }
            }
        }
}

// ---- window

TfrmUserGroup::TfrmUserGroup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmUserGroup"));
    setWindowTitle(QStringLiteral("User Set Parameter"));
    resize(760, 560);
    const QString fontPath = QCoreApplication::applicationDirPath() + QStringLiteral("/Plugin/7Segment_CARVELLE.ttf");
    // The font file is optional: if it is absent or does not load, no family is found and a fixed
    // family name takes its place.
    if (QFileInfo::exists(fontPath))
        FontId = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families = FontId >= 0 ? QFontDatabase::applicationFontFamilies(FontId) : QStringList();
    SegmentFamily = families.isEmpty() ? QStringLiteral("DejaVu Sans Mono") : families.first();

    auto* layout = new QVBoxLayout(this);
    FPages = new QStackedWidget(this);
    layout->addWidget(FPages);
    // Adds nine labels to each page, captions and values mixed. SetPanels and SetTexts find them
    // by their offset within the nine, so the order and number of captions must match there.
    auto panel = [this](QWidget* page, QVBoxLayout* into) {
        auto* row = new QHBoxLayout;
        for (const char* caption : {"디바이스 이름", "", " 어드레스", "", "모델명", "", "버젼", "", ""}) {
            auto* l = new QLabel(QString::fromUtf8(caption), page);
            FLabels.push_back(l);
            row->addWidget(l);
        }
        row->addStretch();
        into->addLayout(row);
    };
    // FButtons grows in the order of these calls, and SetTexts assigns its texts by that order. A
    // button added or moved needs the same change there.
    auto button = [this](QWidget* page, QHBoxLayout* row, const char* name, const char* caption, auto slot) {
        auto* b = new QPushButton(QString::fromUtf8(caption), page);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        FButtons.push_back(b);
        return b;
    };
    // The file windows answer later: done runs once a file was chosen, while this window lives.
    auto fileName = [this](bool save, const QString& filter, const QString& ext, std::function<void(const QString&)> done) {
        TFileChosen chosen = [done = std::move(done)](const QString& n, const QString&) { done(n); };
        if (save)
            RunSaveDialog(this, filter, ext, std::move(chosen));
        else
            RunOpenDialog(this, filter, std::move(chosen));
    };
    // Runs at the click, so it sees texts set after the window was built. Only the part before the
    // first bar is kept: "Mask (*.msk)|*.msk" becomes "Mask (*.msk)".
    auto filter = [this](int index, const char* fallback) {
        QString f = index < FTexts.Count ? QString::fromStdString(FTexts.Items[index]) : QString::fromUtf8(fallback);
        return f.replace('|', QStringLiteral(";;")).section(QStringLiteral(";;"), 0, 0);
    };

    // Masks.
    auto* maskPage = new QWidget;
    maskPage->setObjectName(QStringLiteral("TabSheet1"));
    auto* ml = new QVBoxLayout(maskPage);
    panel(maskPage, ml);
    FMaskGrid = new TUserGrid(this, gkMask);
    auto* ms = new QScrollArea(maskPage);
    ms->setWidget(FMaskGrid);
    ml->addWidget(ms);
    auto* mb = new QHBoxLayout;
    FMaskWrite = button(maskPage, mb, "LMDButton1", "설정 쓰기", [this] { WriteMasks(); });
    // The helpers are locals of this constructor, so the slots capture copies of them; a reference
    // would be dead by the time of the click.
    button(maskPage, mb, "LMDButton4", "저장", [=, this] {
        fileName(true, filter(56, "마스크정보 파일(*.msk)"), QStringLiteral(".msk"), [this](const QString& n) { SaveMaskFile(n); });
    });
    button(maskPage, mb, "LMDButton3", "열기", [=, this] {
        fileName(false, filter(56, "마스크정보 파일(*.msk)"), QStringLiteral(".msk"), [this](const QString& n) { LoadMaskFile(n); });
    });
    button(maskPage, mb, "LMDButton5", "출하사양 초기화", [this] {
        // Changes the page only; the unit gets the defaults when the settings are written.
        Model.MaskFactoryDefault();
        Repaint();
    });
    mb->addStretch();
    button(maskPage, mb, "btnOk", "닫기", [this] { accept(); });
    ml->addLayout(mb);
    FPages->addWidget(maskPage);

    // User group.
    auto* userPage = new QWidget;
    userPage->setObjectName(QStringLiteral("TabSheet2"));
    auto* ul = new QVBoxLayout(userPage);
    panel(userPage, ul);
    auto* grids = new QHBoxLayout;
    FUserGrid = new TUserGrid(this, gkUser);
    auto* us = new QScrollArea(userPage);
    us->setWidget(FUserGrid);
    grids->addWidget(us, 3);
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QString::fromUtf8("사용자 그룹"), userPage));
    FGroupList = new TUserGrid(this, gkGroup);
    auto* gs = new QScrollArea(userPage);
    gs->setWidget(FGroupList);
    gs->setMinimumWidth(240);
    side->addWidget(gs);
    auto* moves = new QHBoxLayout;
    auto move = [this](int down) {
        // The selection follows the moved entry, so repeated clicks carry the same one further.
        const int sel = FGroupList->SelRow;
        const int to = Model.MoveInGroup(sel, down);
        FGroupList->SelRow = to;
        FGroupList->SelCol = to >= 0 ? 0 : -1;
        FGroupList->update();
    };
    button(userPage, moves, "LMDButton14", "위로", [=] { move(0); });
    button(userPage, moves, "LMDButton13", "아래", [=] { move(1); });
    side->addLayout(moves);
    grids->addLayout(side, 1);
    ul->addLayout(grids);
    auto* ub = new QHBoxLayout;
    FUserWrite = button(userPage, ub, "LMDButton8", "설정 쓰기", [this] { WriteUserGroup(); });
    button(userPage, ub, "LMDButton9", "저장", [=, this] {
        fileName(true, filter(57, "사용자 그룹 파일(*.pau)"), QStringLiteral(".pau"), [this](const QString& n) { SaveUserFile(n); });
    });
    button(userPage, ub, "LMDButton10", "열기", [=, this] {
        fileName(false, filter(57, "사용자 그룹 파일(*.pau)"), QStringLiteral(".pau"), [this](const QString& n) { LoadUserFile(n); });
    });
    button(userPage, ub, "LMDButton11", "출하사양 초기화", [this] {
        Model.UserFactoryDefault();
        FGroupList->Relayout();
        Repaint();
    });
    button(userPage, ub, "LMDButton12", "모두 초기화", [this] {
        Model.ResetAll();
        FGroupList->Relayout();
        Repaint();
    });
    ub->addStretch();
    button(userPage, ub, "LMDButton6", "닫기", [this] { accept(); });
    ul->addLayout(ub);
    FPages->addWidget(userPage);
}

TfrmUserGroup::~TfrmUserGroup()
{
    // A reply after the window has gone reaches nobody.
    if (Unit && Unit->WriteProp) {
        // The result callbacks given out in RunStep point at this window, so they are withdrawn
        // before it is destroyed.
        if (FBusy)
            Unit->WriteProp->ClearResultProcs();
        Unit->WriteProp->OnFail = {};
        Unit->WriteProp->OnResult = {};
    }
    if (FontId >= 0)
        QFontDatabase::removeApplicationFont(FontId);
}

void TfrmUserGroup::SetPanels()
{
    std::string device;
    // The catalogue name of the entry comes first, then the name from the unit's device
    // information; with neither the field stays empty.
    if (Entry && Entry->Catalogue)
        device = Entry->Catalogue->ProductName;
    else if (Unit && Unit->DeviceBase && Unit->DeviceBase->DevInfo)
        device = Unit->DeviceBase->DevInfo->ProductName;
    // Each page has its own nine labels, so the bases are 0 and 9. Without a unit the value fields
    // are cleared.
    for (size_t base = 0; base + 9 <= FLabels.size(); base += 9) {
        FLabels[base + 1]->setText(QString::fromStdString(device));
        FLabels[base + 3]->setText(Unit ? QString::number(Unit->UnitAddress) : QString());
        FLabels[base + 5]->setText(Unit ? QString::fromStdString(Unit->ModelName) : QString());
        FLabels[base + 7]->setText(Unit ? QStringLiteral("H/W : %1").arg(Unit->HwVersion) : QString());
        FLabels[base + 8]->setText(Unit ? QStringLiteral("S/W : %1").arg(Unit->SwVersion) : QString());
    }
}

void TfrmUserGroup::SetMasks(TTList<TMBParaMaskList>* masks)
{
    FPage = 0;
    FPages->setCurrentIndex(0);
    SetPanels();
    // The model is filled before the grid is laid out and the read starts, since both depend on
    // the new table and words.
    Model.SetMasks(masks);
    FMaskGrid->Relayout();
    // Without a connected unit there is no read, and the page can then only be edited and
    // exchanged with files.
    if (Unit && Unit->ConnectState == 1 && Unit->WriteProp)
        StartConversation(stReadMask);
    else
        FMaskWrite->setEnabled(false);
}

void TfrmUserGroup::SetUserGroups(TTList<TMBUserGroupList>* groups)
{
    FPage = 1;
    FPages->setCurrentIndex(1);
    SetPanels();
    // Without a device base the register count is 0, so no entry can be added to the group.
    Model.SetUserGroups(groups, Unit && Unit->DeviceBase ? Unit->DeviceBase->UserGroupNum : 0);
    FUserGrid->Relayout();
    FGroupList->Relayout();
    if (Unit && Unit->ConnectState == 1 && Unit->WriteProp)
        StartConversation(stReadUser);
    else
        FUserWrite->setEnabled(false);
}

void TfrmUserGroup::SetTexts(const TTList<std::string>& texts)
{
    FTexts = texts;
    auto text = [&](int i) { return QString::fromStdString(texts.Items[i]); };
    // The title depends on the page, so this belongs after SetMasks or SetUserGroups, which choose
    // it.
    const int caption = FPage == 0 ? 45 : 58;
    if (caption < texts.Count)
        setWindowTitle(text(caption));
    // Buttons in creation order and the text each takes.
    const int byButton[] = {50, 52, 53, 49, 54, -1, -1, 51, 52, 53, 49, 55, 54};
    // The -1 entries are the two move buttons, which keep their captions. Texts beyond the end of
    // the list are skipped as well, leaving the built-in ones.
    for (size_t i = 0; i < FButtons.size() && i < std::size(byButton); ++i)
        if (byButton[i] >= 0 && byButton[i] < texts.Count)
            FButtons[i]->setText(text(byButton[i]));
    for (size_t base = 0; base + 9 <= FLabels.size(); base += 9) {
        if (48 < texts.Count)
            FLabels[base]->setText(text(48));
        if (35 < texts.Count)
            FLabels[base + 2]->setText(text(35));
    }
}

void TfrmUserGroup::Repaint()
{
    FMaskGrid->update();
    FUserGrid->update();
    FGroupList->update();
}

void TfrmUserGroup::Refresh()
{
    FGroupList->Relayout();
    Repaint();
}

void TfrmUserGroup::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        // Escape closes the window as accepted, like the close buttons, where QDialog itself would
        // reject.
        accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---- the conversation: open access, read or write, close access

void TfrmUserGroup::StartConversation(int next)
{
    if (FBusy) {
        // One mailbox: a write waits for the conversation in progress.
        FQueued = next;
        return;
    }
    FBusy = true;
    // Kept until access is open: the reply to stOpen, or an open step without a request, leads on
    // to it.
    NextStep = next;
    FMaskWord = 0;
    Queue(stOpen);
}

void TfrmUserGroup::Queue(int step)
{
    // Step is set before the request goes out because the callbacks decide by it what a reply
    // belongs to.
    Step = step;
    RunStep();
}

void TfrmUserGroup::EndConversation()
{
    // Cleared before the waiting conversation starts, or StartConversation would put it back in
    // the queue.
    FBusy = false;
    Repaint();
    if (FQueued >= 0) {
        const int next = FQueued;
        FQueued = -1;
        StartConversation(next);
    }
}

// Sends the request of the current step and returns; the reply continues the sequence in one of
// the callbacks. A step with nothing to send moves on at once by calling Queue, so this method can
// be entered again from within itself.
void TfrmUserGroup::RunStep()
{
    TDeviceBase* base = Unit ? Unit->DeviceBase : nullptr;
    TWriteProp* w = Unit ? Unit->WriteProp.get() : nullptr;
    if (!base || !w) {
        EndConversation();
        return;
    }
    const int slave = Unit->UnitAddress;
    const auto done = TWriteProp::TDoneEvent::Of<&TfrmUserGroup::OnSetWriteResult>(this);
    const auto result = TWriteProp::TResultEvent::Of<&TfrmUserGroup::OnProcResultOk>(this);
    const auto fail = TWriteProp::TFailEvent::Of<&TfrmUserGroup::OnProcResultFail>(this);
    TRACE_PLACE("TfrmUserGroup::StepThreadExecute", kTraceFile);
    switch (Step) {
    case stOpen:
    case stClose: {
        // The same register takes both values: one opens access, the other ends it.
        const int value = Step == stOpen ? base->MaskPassword : base->MaskAccessEnd;
        // Opening and closing go as a pair: without the register or either value neither is sent,
        // so no unit is left open, nor closed without having been opened.
        if (base->MaskAddr < 0 || base->MaskPassword == -1 || base->MaskAccessEnd == -1) {
            TraceMessage(2, "access %d not sent", Step);
            if (Step == stOpen) {
                Queue(NextStep);
            } else {
                EndConversation();
            }
            return;
        }
        w->SetWriteSingle(slave, base->MaskAddr, 2, 1, value & 0xFFFF, done);
        return;
    }
    case stReadMask:
        if (Model.MaskWords.empty()) {
            Queue(stClose);
            return;
        }
        // Scattered addresses are read one word at a time; OnProcResultOk advances FMaskWord and
        // queues this step again.
        if (!Model.MaskWordsInOneBlock()) {
            w->SetReadRequest(3, Model.MaskWords[FMaskWord].Addr, 1, {}, result, fail);
            return;
        }
        w->SetReadRequest(3, Model.MaskWords.front().Addr, int(Model.MaskWords.size()), {}, result, fail);
        return;
    case stWriteMask: {
        const std::vector<uint8_t> bytes = Model.MaskData();
        if (bytes.empty()) {
            Queue(stClose);
            return;
        }
        // Scattered words are also written one at a time, each after the reply to the one before.
        if (!Model.MaskWordsInOneBlock()) {
            const TMBParaMaskAllValue& word = Model.MaskWords[FMaskWord];
            w->SetWriteSingle(slave, word.Addr, 2, 1, word.Value & 0xFFFF, done);
            return;
        }
        // Two bytes are a single register, which goes out as a single write; longer data goes as
        // one block.
        if (bytes.size() == 2)
            w->SetWriteSingle(slave, Model.MaskWords.front().Addr, 2, 1, Model.MaskWords.front().Value, done);
        else
            w->SetWriteMulti(slave, Model.MaskWords.front().Addr, 2, int(bytes.size()), bytes.data(), done);
        return;
    }
    case stReadUser:
        // Levels the flags before the read, so a failed read leaves no entry marked as pending. A
        // successful one sets them again from the reply.
        if (Model.UserGroups)
            for (TMBUserGroupList& e : *Model.UserGroups)
                e.UnitInGroup = e.InGroup;
        if (Model.GroupLimit() <= 0) {
            Queue(stClose);
            return;
        }
        // Asks for the whole group area: a limit of 4 registers brings 8 data bytes.
        w->SetReadRequest(3, base->UserGroupAddr, Model.GroupLimit(), {}, result, fail);
        return;
    case stWriteUser: {
        const std::vector<uint8_t> bytes = Model.UserData();
        if (bytes.empty()) {
            Queue(stClose);
            return;
        }
        w->SetWriteMulti(slave, base->UserGroupAddr, 2, int(bytes.size()), bytes.data(), done);
        return;
    }
    default: EndConversation(); return;
    }
}

void TfrmUserGroup::OnSetWriteResult(int16_t ok)
{
    if (!ok) {
        // A failed write stops where it is; its changes stay marked.
        FBusy = false;
        FQueued = -1;
        // Set directly and not through Queue, so no closing request is sent. PaintCell draws the
        // pending marks only in this step.
        Step = stClose;
        Repaint();
        return;
    }
    TRACE_PLACE("TfrmUserGroup::OnSetWriteResult", kTraceFile);
    TraceMessage(0, "SetWriteResult : %d", ok);
    switch (Step) {
    case stOpen: Queue(NextStep); return;
    case stWriteMask:
        // With three scattered words the index runs 0, 1, 2, and the step repeats until the last
        // word has been acknowledged.
        if (!Model.MaskWordsInOneBlock() && ++FMaskWord < Model.MaskWords.size()) {
            Queue(stWriteMask);
            return;
        }
        if (Model.Masks)
            for (TMBParaMaskList& m : *Model.Masks)
                m.UnitHide = m.Hide;
        Queue(stClose);
        return;
    case stReadUser: Queue(stClose); return;
    case stWriteUser:
        if (Model.UserGroups)
            for (TMBUserGroupList& e : *Model.UserGroups)
                e.UnitInGroup = e.InGroup;
        Queue(stClose);
        return;
    // The reply to the closing write ends the conversation and lets a waiting one start.
    default: EndConversation(); return;
    }
}

void TfrmUserGroup::OnProcResultOk(int length, const uint8_t* bytes)
{
    if (Unit && Unit->WriteProp) {
        // Cleared before the step changes, because Queue may start another read that is given its
        // callbacks anew.
        Unit->WriteProp->OnFail = {};
        Unit->WriteProp->OnResult = {};
    }
    TRACE_PLACE("TfrmUserGroup::OnProcResultOk", kTraceFile);
    TraceMessage(0, "Rx : %d", length);
    if (Step == stReadMask) {
        const bool perWord = !Model.MaskWordsInOneBlock();
        // When read one by one, each reply holds a single register, which belongs to the word at
        // FMaskWord.
        Model.ApplyMaskRead(length, bytes, perWord ? FMaskWord : 0);
        if (perWord && ++FMaskWord < Model.MaskWords.size()) {
            Queue(stReadMask);
            return;
        }
    } else if (Step == stReadUser) {
        Model.ApplyUserRead(length, bytes);
        FGroupList->Relayout();
    }
    Queue(stClose);
}

void TfrmUserGroup::OnProcResultFail(int, const uint8_t*)
{
    if (Unit && Unit->WriteProp) {
        Unit->WriteProp->OnFail = {};
        Unit->WriteProp->OnResult = {};
    }
    // The words still hold their all-hidden start: they follow the page (nothing hidden) instead,
    // so a later write does not hide every parameter.
    if (Step == stReadMask) {
        for (TMBParaMaskAllValue& w : Model.MaskWords)
            w.Value = 0;
        // The flags are the source here, so clicks made during the read and words already received
        // before the failure are kept.
        if (Model.Masks)
            for (const TMBParaMaskList& m : *Model.Masks)
                if (m.Type != 0)
                    Model.SetMaskBit(m);
    }
    // Access is closed again after a failed read.
    Queue(stClose);
}

// ---- files

bool TfrmUserGroup::SaveMaskFile(const QString& path)
{
    // Without a unit the file gets an empty model name and zero versions.
    const std::string s = Model.MaskXml(Unit ? Unit->ModelName : std::string(), Unit ? Unit->HwVersion : 0, Unit ? Unit->SwVersion : 0);
    return SaveChosenFile(path, s, this);
}

bool TfrmUserGroup::LoadMaskFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Changes the page and the words only; nothing is sent until the settings are written.
    const bool ok = Model.LoadMaskXml(f.readAll().toStdString());
    Repaint();
    return ok;
}

bool TfrmUserGroup::SaveUserFile(const QString& path)
{
    const std::string s = Model.UserXml(Unit ? Unit->ModelName : std::string(), Unit ? Unit->HwVersion : 0, Unit ? Unit->SwVersion : 0);
    return SaveChosenFile(path, s, this);
}

bool TfrmUserGroup::LoadUserFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const bool ok = Model.LoadUserXml(f.readAll().toStdString());
    // The loaded group can have another length, so the list is laid out again and not just
    // repainted.
    FGroupList->Relayout();
    Repaint();
    return ok;
}

}  // namespace mbdev
