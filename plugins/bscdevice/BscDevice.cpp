/*
 * Turns an XML device description into parameter definitions, and those into template rows for a
 * property grid and parameter groups expanded by selector values. Load empties what an earlier
 * load left, reads the header fields, the parameters and the IO list, and builds rows and groups
 * last because they depend on finished parameters. ResetPropValues copies the template rows into
 * the display rows. Groups and the IO list borrow pointers that Params owns, so they are emptied
 * before the parameters are freed. Apart from that, one write closure can be stored by one thread
 * and run by another, guarded by two mutexes.
 */
#include "BscDevice.h"

#include "BscProtocol.h"
#include "DeviceXMLData.h"
#include "Tracedaq.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace bscdev {

namespace {
constexpr const char* kTraceFile = "ClsBSCDevice";

std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Reads a signed 32-bit number and leaves out untouched on failure. The digits are summed in 64
// bits without their sign, so the loop must let 2147483648 through: "-2147483648" is negated and
// fits, while "2147483648" passes the loop and is refused by the check after it. Stopping at the
// first larger value also keeps a long digit string from overflowing v.
bool ToInt(const std::string& text, int32_t& out)
{
    const std::string s = Trim(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Empty or blank text and a sign on its own end here, so they count as no number instead of 0.
    if (i >= s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        v = v * 10 + (s[i] - '0');
        if (v > 2147483648LL)
            return false;
    }
    v = negative ? -v : v;
    if (v > 2147483647LL)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The text of a child element; empty when there is none.
std::string Text(pugi::xml_node node, const char* name)
{
    return node.child(name).text().as_string();
}

// A missing element reads as empty text, which ToInt refuses, so missing and malformed numbers
// both give the fallback.
int32_t IntOf(pugi::xml_node node, const char* name, int32_t fallback)
{
    return IntDef(Text(node, name), fallback);
}

// A list value's data has no default: a text that is no number fails the whole load.
int32_t StrictInt(const std::string& text)
{
    int32_t v = 0;
    if (!ToInt(text, v))
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return v;
}

// Deletes the rows and empties the list, so a second call finds nothing to free. listNo serves the
// trace text alone.
void FreeRows(TPropList& rows, int listNo)
{
    for (int i = rows.Count - 1; i >= 0; --i) {
        try {
            delete rows.Items[i];
        } catch (...) {
            TRACE_PLACE("TBSCDevice::SetClearParams", kTraceFile);
            TraceMessage(2, "error : %d, %d", i, listNo);
        }
    }
    rows.Clear();
}
}  // namespace

// The bounds leave out blanks, control characters and DEL. Bytes from 0x80 up fail as well: where
// char is signed they are negative and fail the first comparison, elsewhere they fail the second.
bool ValidCode(const std::string& code)
{
    return code.size() == 2 && code[0] > ' ' && code[0] < 0x7F && code[1] > ' ' && code[1] < 0x7F;
}

int32_t IntDef(const std::string& text, int32_t fallback)
{
    int32_t v = 0;
    return ToInt(text, v) ? v : fallback;
}

TParamValues::~TParamValues()
{
    for (TParamValue* v : Members)
        delete v;
    Members.Clear();
}

TBSCDevice::TBSCDevice() = default;

TBSCDevice::~TBSCDevice()
{
    // The rows and groups go before the parameters, because the groups still hold pointers to
    // them.
    SetClearParams();
    for (TParamProp& g : Groups)
        g.Clear();
    FreeParams();
}

// IOParams repeats pointers from Params and is emptied without deleting. The groups hold such
// pointers too, and both callers clear them before they come here.
void TBSCDevice::FreeParams()
{
    IOParams.Clear();
    for (int i = Params.Count - 1; i >= 0; --i)
        delete Params.Items[i];
    Params.Clear();
}

// The display rows are separate objects made by ResetPropValues, so freeing both lists deletes no
// row twice.
void TBSCDevice::SetClearParams()
{
    FreeRows(DisplayRows, 1);
    FreeRows(TemplateRows, 2);
}

// The two refusals at the top leave the previous description in place. Once the clearing below has
// begun, a failure keeps whatever was read up to that point, so the fields count as a description
// when the answer is true and not otherwise.
bool TBSCDevice::Load(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        LoadError = "no such file";
        return false;
    }
    // A huge file is refused by its size before any of it is read.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxDescriptionBytes) {
        LoadError = "the description file is " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxDescriptionBytes) + " a description may have";
        return false;
    }
    SetClearParams();
    for (TParamProp& g : Groups)
        g.Clear();
    FreeParams();
    LoadError.clear();
    Path = path;
    try {
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
        if (!parsed)
            throw std::runtime_error(std::string("XML parse error: ") + parsed.description());
        // pugixml answers a missing child with a null node, whose children are none and whose text
        // is empty. A missing section therefore gives empty texts and the numeric fallbacks below
        // instead of an error.
        const pugi::xml_node params = doc.document_element().child("Params");

        const pugi::xml_node file = params.child("File");
        Descript = Text(file, "Descript");
        CreateDate = Text(file, "CreateDate");
        FileCreation = Text(file, "FileCreation");
        ModifyDate = Text(file, "ModifyDate");
        Modify = Text(file, "Modify");
        Revision = Text(file, "Revision");
        const pugi::xml_node device = params.child("Device");
        Vendor = Text(device, "Vendor");
        ProductName = Text(device, "ProductName");
        MajorRev = Text(device, "MajorRev");
        MinorRev = Text(device, "MinorRev");
        PreDef = Text(device, "PreDef");
        MaxAddress = IntOf(device, "MaxAddress", 1);
        ManualModelCheck = IntOf(device, "ManualModelCheck", 0);
        StartAddress = IntOf(device, "StartAddress", 0);
        ReadAllIO = IntOf(device, "ReadAllIO", 0);
        FrameInterval = IntOf(device, "FrameInterval", 500);
        ProtocolMode = IntOf(device, "ProtocolMode", 0);

        const pugi::xml_node icon = params.child("ICON");
        // text() on a character-data node reads that node itself and on an element reads its
        // content, so the icon may stand directly in ICON or inside a child element.
        if (icon.first_child())
            IconText = icon.first_child().text().as_string();

        // Carries the selector state from one parameter to the next: LoadParam gets the value so
        // far and answers the value for its successor.
        int follows = 0;
        for (pugi::xml_node n : params.child("Param").children()) {
            if (n.type() != pugi::node_element)
                continue;
            auto* p = new TBscParamList;
            // Counts elements alone, so comments in the XML do not shift the numbers that the IO
            // list refers to.
            p->ParamIndex = Params.Count;
            // The parameter joins its owning list before it is read: LoadParam may throw, and
            // FreeParams then still finds and deletes it.
            Params.Add(p);
            follows = LoadParam(n, p, follows);
        }
        for (pugi::xml_node n : params.child("IOList").children()) {
            if (n.type() != pugi::node_element)
                continue;
            // An entry that is no number or is negative is skipped, unlike one past the end.
            const int32_t index = IntDef(n.text().as_string(), -1);
            if (index < 0)
                continue;
            TBscParamList* p = Params[index];  // an index past the parameters fails the load
            p->IsIO = true;
            IOParams.Add(p);
        }
        // Group 3 gets the first IO parameter and no Rows entry. GetScanParams hands this group
        // out, and MakeParamGroups leaves it alone.
        if (IOParams.Count > 0)
            Groups[3].Params.Add(IOParams.Items[0]);
        // The order matters: MakePropValues sets GeneralRowCount, which MakeParamGroups needs for
        // the row numbers, and the IO loop above must have set IsIO before the groups are split by
        // it.
        MakePropValues();
        MakeParamGroups();
        // The frames carry two address digits.
        ScanSetting = {1, std::clamp(MaxAddress, 1, kMaxUnitAddress), 2};
        return true;
    } catch (const std::exception& e) {
        LoadError = e.what();
        TRACE_PLACE("TBSCDevice::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 1");
    } catch (...) {
        LoadError = "unknown error";
        TRACE_PLACE("TBSCDevice::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 2");
    }
    return false;
}

// Answers whether the next element follows a selector: 1 after a selector, the incoming value
// after a parameter or command, 0 after a category or an unknown type. For selector, parameter,
// command, parameter, category, parameter, the three parameters get FollowsSelector 1, 1 and 0.
// Bad list data, a bad code or a bad bank throws and so ends the whole load.
int TBSCDevice::LoadParam(pugi::xml_node node, TBscParamList* p, int followsSelector)
{
    p->PropType = IntOf(node, "PropType", 0);
    p->Name = Text(node, "Name");
    switch (p->PropType) {
    case ptSelector:
        p->ParamType = IntOf(node, "ParamType", 0);
        for (pugi::xml_node v : node.child("List").children()) {
            if (v.type() != pugi::node_element)
                continue;
            // Selector values are stored relative to StartAddress, which Load has read before the
            // parameters: data 101 with start address 100 becomes 1. The list values of ordinary
            // parameters further down stay as written.
            p->ListValues.Add({Text(v, "Name"), StrictInt(Text(v, "Data")) - StartAddress});
        }
        p->Default.Value = IntOf(node, "Default", 0);
        return 1;
    case ptCommand:
        p->ExecutePath = Text(node, "ExecutePath");
        p->Description = Text(node, "Description");
        return followsSelector;
    case ptParameter: {
        p->ParamType = IntOf(node, "ParamType", 0);
        p->SigType = IntOf(node, "SigType", 0);
        p->Write = IntOf(node, "Write", 0) != 0;
        p->Read = IntOf(node, "Read", 0) != 0;
        p->CMD = Text(node, "CMD");
        // Every frame carries the code in two fixed places: any other length shifts or cuts it.
        if (!ValidCode(p->CMD))
            throw std::invalid_argument("parameter " + std::to_string(p->ParamIndex) + " \"" + p->Name + "\": CMD \"" +
                                        p->CMD + "\" is not two printable characters");
        p->Bank = IntOf(node, "Bank", 0);
        // A CRC-8 frame carries the bank as one hexadecimal digit; BCC frames carry none.
        if (ProtocolMode == 0 && (p->Bank < 0 || p->Bank > kMaxBank))
            throw std::invalid_argument("parameter " + std::to_string(p->ParamIndex) + " \"" + p->Name + "\": Bank " +
                                        std::to_string(p->Bank) + " is outside 0 to " + std::to_string(kMaxBank));
        p->FollowsSelector = followsSelector;
        const int t = p->ParamType;
        // Types 0 and 9 are value lists and keep a numeric default in Default.Value. Types 1 to 6
        // keep limits and default as text. AddParamProp makes the same split and reads the
        // matching field, so both places must change together.
        if (t == 0 || t == 9) {
            for (pugi::xml_node v : node.child("List").children()) {
                if (v.type() != pugi::node_element)
                    continue;
                p->ListValues.Add({Text(v, "Name"), StrictInt(Text(v, "Data"))});
            }
            p->Default.Value = IntOf(node, "Default", 0);
        } else if (t >= 1 && t <= 6) {
            p->Min.Text = Text(node, "Min");
            if (p->Min.Text.empty())
                p->Min.Text = "0";
            p->Max.Text = Text(node, "Max");
            if (p->Max.Text.empty())
                p->Max.Text = "0";
            p->Default.Text = Text(node, "Default");
            p->Unit = Text(node, "Unit");
        }
        if ((t >= 0 && t <= 6) || t == 9)
            p->ValueText = Text(node, "Data");
        p->Description = Text(node, "Description");
        return followsSelector;
    }
    default:
        return 0;
    }
}

// Makes the general rows and then one row per parameter in list order, so parameter i stands in
// row GeneralRowCount + i: with nine general rows, parameter 0 is row 9. Skipping a row for some
// parameter would break that sum, which the group code relies on.
void TBSCDevice::MakePropValues()
{
    MakeGeneralProps();
    for (TBscParamList* p : Params)
        AddParamProp(p);
    // Links parameters and commands to the nearest selector above them within the same category; a
    // category ends the link.
    TBscParamList* selector = nullptr;
    for (TBscParamList* p : Params) {
        if (p->PropType == ptSelector)
            selector = p;
        else if (p->PropType == ptCategory)
            selector = nullptr;
        else
            p->Selector = selector;
    }
}

void TBSCDevice::MakeGeneralProps()
{
    struct TDef {
        int Kind;
        const char* Name;
        const char* Value;
        const char* Unit;
        const char* Min;
        const char* Max;
    };
    // The position in this table is the row number, so its order must match the GROW_ constants.
    static const TDef kRows[GROW_COUNT] = {
        {pkCategory, "General", "", "", "", ""},
        {pkEdit, "Device Name", "", "", "", ""},
        {pkEdit, "Unit Address", "", "", "", ""},
        {pkStatic, "Model Name", "", "", "", ""},
        {pkEdit, "Repeat Interval", "1000", "msec", "0", ""},
        {pkEdit, "Frame Time", "500", "msec", "400", "2000"},
        {pkEdit, "Unit Name", "", "", "", ""},
        {pkStatic, "Version", "", "", "", ""},
        {pkList, "Protocol Mode", "", "", "", ""},
    };
    for (int i = 0; i < GROW_COUNT; ++i) {
        const TDef& d = kRows[i];
        auto* row = new TPropValue(d.Kind, 0, d.Name, d.Value);
        row->SetUnit(d.Unit);
        row->SetMin(d.Min);
        row->SetMax(d.Max);
        row->Enabled = true;
        row->ListIndex = i;
        row->ItemIndex = -1;
        row->Expanded = i == GROW_GENERAL;
        if (i == GROW_PROTOCOL) {
            // The item order follows ProtocolMode, which ResetPropValues uses directly as the item
            // index: 0 is the first entry, the mode for which LoadParam checks the bank.
            row->SetItems({"STX/ETX", "BCC"});
            row->ItemIndex = 0;
            row->ReadOnly = true;
        }
        TemplateRows.Add(row);
    }
    GeneralRowCount = GROW_COUNT;
}

void TBSCDevice::AddParamProp(TBscParamList* p)
{
    // A row takes over the category number of the row before it, and a category row adds one. The
    // general rows have 0, so the first category of the description and the rows after it get 1.
    const int category = TemplateRows.Count > 0 ? TemplateRows.Items[TemplateRows.Count - 1]->Category : 0;
    TPropValue* row = nullptr;
    if (p->PropType == ptCategory) {
        row = new TPropValue(pkCategory, category + 1, p->Name);
        row->Expanded = true;
    } else if (p->PropType == ptCommand) {
        row = new TPropValue(pkEditButton, category, p->Name, p->Description);
    } else if (p->ParamType != 0 && p->ParamType != 9) {
        row = new TPropValue(p->Write ? pkEdit : pkStatic, category, p->Name,
                             p->ValueText.empty() ? p->Default.Text : p->ValueText);
        row->ItemIndex = -1;
        // The description gives no size for strings: their rows keep the usual edit length.
        if (p->ParamType == 8 && p->StringSize > 0)
            row->MaxLength = 2 * p->StringSize;
    } else {
        row = new TPropValue(p->Write ? pkList : pkListStatic, category, p->Name);
        TStrings items;
        for (const TListTypeValue& v : p->ListValues)
            items.push_back(v.Name);
        row->SetItems(items);
        row->Bold = p->PropType == ptSelector;
        // This is a position in the list, not the Data of a value. A selector has no ValueText and
        // so starts at its default.
        row->ItemIndex = IntDef(p->ValueText, static_cast<int32_t>(p->Default.Value));
    }
    row->Enabled = true;
    row->ListIndex = TemplateRows.Count;
    TemplateRows.Add(row);
}

// Fills groups 0 to 2 with one entry per parameter, or one per selector value where selectors come
// before it in the category. After a selector with values A and B, parameters P and Q give P/A,
// P/B, Q/A and Q/B at places 0 to 3, so GroupPos ends as 1 for P and 3 for Q. Values of several
// selectors in a category are joined, and a selector with an empty list leaves its parameters
// without entries.
void TBSCDevice::MakeParamGroups()
{
    for (int g = 0; g < 3; ++g)
        Groups[g].Clear();
    TTList<TListTypeValue> collected;
    bool selectorSeen = false;
    for (int i = 0; i < Params.Count; ++i) {
        TBscParamList* p = Params.Items[i];
        p->RowIndex = GeneralRowCount + i;
        switch (p->PropType) {
        case ptSelector:
            selectorSeen = true;
            for (const TListTypeValue& v : p->ListValues)
                collected.Add(v);
            break;
        case ptCategory:
            selectorSeen = false;
            collected.Clear();
            break;
        case ptParameter:
            if (selectorSeen) {
                for (int k = 0; k < collected.Count; ++k)
                    AddGroupParam(k, i, collected.Items[k].Name, p);
            } else {
                AddGroupParam(-1, i, {}, p);
            }
            break;
        default:
            break;
        }
    }
}

// Params and Rows of a group grow in step, so one index serves both. GroupPos is taken before the
// add and is thus the new entry's own place in group 0; the side group (2 for IO, 1 for the rest)
// refers back to it through the same entry.
void TBSCDevice::AddGroupParam(int k, int paramIndex, const std::string& name, TBscParamList* p)
{
    p->ParamIndex = paramIndex;
    p->RowIndex = GeneralRowCount + paramIndex;
    p->GroupPos = Groups[0].Params.Count;
    const TParamUI ui{k, paramIndex, name, p->GroupPos};
    Groups[0].Params.Add(p);
    Groups[0].Rows.Add(ui);
    TParamProp& side = p->IsIO ? Groups[2] : Groups[1];
    side.Params.Add(p);
    side.Rows.Add(ui);
}

// Replaces the display rows by fresh copies of the templates. Rows are compared by address, so
// false comes back when both lists hold the same objects or are both empty; copies from an earlier
// call are rebuilt.
bool TBSCDevice::ResetPropValues()
{
    if (DisplayRows.Count == TemplateRows.Count) {
        bool same = true;
        for (int i = 0; i < DisplayRows.Count && same; ++i)
            same = DisplayRows.Items[i] == TemplateRows.Items[i];
        if (same)
            return false;
    }
    FreeRows(DisplayRows, 1);
    for (const TPropValue* t : TemplateRows) {
        auto* row = new TPropValue;
        row->Assign(*t);
        DisplayRows.Add(row);
    }
    // Only a category of the parameters is cut: without one the general rows would go too, and
    // a unit fills those rows by position.
    int lastCategory = -1;
    for (int i = DisplayRows.Count - 1; i >= 0 && lastCategory < 0; --i)
        if (DisplayRows.Items[i]->Kind == pkCategory)
            lastCategory = i;
    // With general rows 0 to 8, a category at 9 with three parameters and another at 13 with two,
    // rows 13 to 15 are cut and 13 remain.
    if (lastCategory >= GeneralRowCount)
        DelLastPropGroup();
    if (DisplayRows.Count > GROW_PROTOCOL)
        DisplayRows.Items[GROW_PROTOCOL]->ItemIndex = ProtocolMode;
    return true;
}

// Deletes from the end up to and including the nearest category row. A list without a category
// would be emptied.
void TBSCDevice::DelLastPropGroup()
{
    for (int i = DisplayRows.Count - 1; i >= 0; --i) {
        const bool header = DisplayRows.Items[i]->Kind == pkCategory;
        delete DisplayRows.Items[i];
        DisplayRows.Delete(i);
        if (header)
            break;
    }
}

// Renames the template rows at the head, as far as both lists reach. The pointer to texts is kept,
// so the list must outlive its use here.
void TBSCDevice::SetGeneralCaptions(TTList<std::string>* texts)
{
    LanguageTexts = texts;
    if (!texts)
        return;
    for (int i = 0; i < GROW_COUNT && i < TemplateRows.Count && i < texts->Count; ++i)
        TemplateRows.Items[i]->SetName(texts->Items[i]);
}

// There is one slot: a write stored while another still waits replaces it.
void TBSCDevice::SetPendingWrite(TPendingWrite write)
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_pending = write;
}

bool TBSCDevice::HasPendingWrite() const
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    return static_cast<bool>(m_pending);
}

// m_runLock is held from before the write is taken until it has ended, which is what
// AwaitPendingWriteRun waits on. m_pendingLock covers the taking alone, so a new write can be
// stored while this one runs. The write must not call RunPendingWrite or AwaitPendingWriteRun
// itself, as the mutex is not recursive.
bool TBSCDevice::RunPendingWrite()
{
    std::lock_guard<std::mutex> run(m_runLock);
    TPendingWrite write;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        write = m_pending;
        m_pending = {};
    }
    if (!write)
        return false;
    write(nullptr);
    return true;
}

// Removes a write that has not been taken yet. One that RunPendingWrite has already taken goes on,
// so an owner about to disappear needs AwaitPendingWriteRun afterwards.
bool TBSCDevice::DropPendingWrite(const void* owner)
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    if (!m_pending || m_pending.Data != owner)
        return false;
    m_pending = {};
    return true;
}

// Taking and releasing the lock is the whole wait. Drop the stored write first, or it may start
// right after this returns.
void TBSCDevice::AwaitPendingWriteRun()
{
    // A write that runs now ends within its own frame-time and reply waits.
    std::lock_guard<std::mutex> run(m_runLock);
}

}  // namespace bscdev
