/*
 * Turns the XML description of a device into parameters, property rows and parameter groups, and
 * manages the runner of the device's script. Load empties the object, reads the header, masks,
 * user groups and models, and reads the parameters through ReadParam; MakePropRows and then
 * MakeParamProps build on them, in that order, because the first replaces bit fields by their
 * bits. A register or range that cannot be used goes into LoadRefusals and loading continues,
 * while a malformed strict number ends it. The runner is shared by a user count, so each
 * SetLuaDll(true) needs its SetLuaDll(false).
 */
#include "ClsDeviceBase.h"

#include "ClsRuleTexts.h"
#include "Clsbase64.h"
#include "DeviceXMLData.h"
#include "LuaRunner.h"
#include "NumberText.h"
#include "PinzLoader.h"
#include "ProgramFolder.h"
#include "PropCheck.h"
#include "ScriptFile.h"
#include "Tracedaq.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace mbdev {

namespace {

const char* const kTraceFile = "ClsDeviceBase";

// A strict integer of the file that is not one.
class EConvertError : public std::runtime_error {
public:
    // Load catches this as a std::exception, traces the message with the path and gives the
    // description up.
    explicit EConvertError(const std::string& text) : std::runtime_error("'" + text + "' is not a valid integer value") {}
};

// A missing child reads as an empty text: pugixml lets a null node be queried, so callers need no
// test of their own.
std::string Text(pugi::xml_node parent, const char* name) { return parent.child(name).text().get(); }

int Int(pugi::xml_node parent, const char* name, int def = 0)
{
    return DescriptionInt(parent.child(name).text().get(), def);
}

// For numbers without a usable default. Int falls back to def where this one throws and so ends
// the whole load.
int Strict(pugi::xml_node parent, const char* name)
{
    const std::string text = parent.child(name).text().get();
    // LLONG_MIN marks a text that is no number. It lies outside the int range, so no valid value
    // can be mistaken for it.
    const long long v = PropStrictInt(text, LLONG_MIN);
    if (v == LLONG_MIN || v < INT_MIN || v > INT_MAX)
        throw EConvertError(text);
    return static_cast<int>(v);
}

int AttrInt(pugi::xml_node e, const char* name, int def = 0) { return DescriptionInt(e.attribute(name).value(), def); }

// Children that are elements, in document order: lists are read by position.
std::vector<pugi::xml_node> Elements(pugi::xml_node parent)
{
    // Comments and stray text between the elements are left out; counted in, they would shift the
    // positions by which rules and IO points name parameters.
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : parent.children())
        if (c.type() == pugi::node_element)
            out.push_back(c);
    return out;
}

// A script file whole: a regular file only, refused past kMaxScriptBytes (named with its size).
bool ReadScriptText(const std::string& path, std::string& out, std::string& why)
{
    return vqx::ReadScriptFileBounded(path, out, why);
}

bool FileExists(const std::string& path)
{
    // The error_code overload keeps a file system error from throwing; such a path counts as
    // missing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

TPropValue* NewRow(int kind, int category, const std::string& name, const std::string& value = {})
{
    // The caller owns the row until it is added to TemplateProps, whose rows FreeRows deletes. An
    // ItemIndex of -1 means no item is chosen yet.
    auto* r = new TPropValue(kind, category, name, value);
    r->Enabled = true;
    r->ItemIndex = -1;
    return r;
}

void FreeRows(TPropList& rows)
{
    for (int i = rows.Count - 1; i >= 0; --i)
        delete rows.Items[i];
    rows.Clear();
}

}  // namespace

// Joins a link from the description to folder and refuses one that is empty, starts at a root or a
// drive, or has ".." as a whole part. Backslashes are turned first, so that one separator is
// enough to look for: "a\..\b.lua" becomes "a/../b.lua" and is refused, while "a..b/c.lua" passes.
// On refusal path is left untouched.
bool ResolveDeviceLink(const std::string& folder, const std::string& link, std::string& path)
{
    std::string rel = link;
    for (char& c : rel)
        if (c == '\\')
            c = '/';
    if (rel.empty() || rel.front() == '/' || (rel.size() > 1 && rel[1] == ':'))
        return false;
    size_t from = 0;
    // After a trailing slash from equals the size; substr then gives an empty last part and the
    // loop ends.
    while (from <= rel.size()) {
        const size_t slash = rel.find('/', from);
        const std::string part = rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    // Plain concatenation, so folder has to end with its separator.
    path = folder + rel;
    return true;
}

// ---------------------------------------------------------------- parameter

TMBParamList::~TMBParamList()
{
    // The items own the action sets that AddListItem made for them, but they are copied as plain
    // values, so the sets are freed here and not by the items.
    for (int i = Values.Count - 1; i >= 0; --i)
        delete Values.Items[i].Actions;
    delete Actions;
}

// Needs ParamType to be set, as it decides where the kind goes. A dtList passes it to the items it
// already has, and later ones take it in AddListItem; other types get one set of their own, made
// on first use. Kind 0 leaves existing sets alone.
void TMBParamList::SetValueAct(int kind)
{
    ValueAct = kind;
    if (kind == 0)
        return;
    if (ParamType == dtList) {
        for (TListTypeValue& v : Values)
            if (v.Actions)
                v.Actions->SetType(kind);
        return;
    }
    if (!Actions)
        Actions = new TValueActions;
    Actions->SetType(kind);
}

void TMBParamList::AddListItem(const std::string& text, int value)
{
    TListTypeValue item;
    item.Actions = new TValueActions;
    // The new set takes the parameter's kind at this moment, so ValueAct has to be known before
    // items are added.
    item.Actions->SetType(ValueAct);
    item.Text = text;
    item.Value = value;
    // Once added, the item's set belongs to the list; when Add does not take the item, nothing
    // else would free it.
    if (Values.Add(item) < 0)
        delete item.Actions;
}

// R decides when it is set, otherwise W. R = 3 with address 100 gives 40100, and R = 0 with W = 2
// and address 5 gives 40005. Other codes add no base, and with both at 0 the result is 0. Address,
// R and W must be final before the call.
void TMBParamList::UpdateMbRef()
{
    MbRef = 0;
    if (R != 0) {
        MbRef = R == 2 ? 10000 : R == 3 ? 40000 : R == 4 ? 30000 : 0;
        MbRef += Address;
    } else if (W != 0) {
        MbRef = W == 2 ? 40000 : 0;
        MbRef += Address;
    }
}

// ---------------------------------------------------------------- description

TDeviceBase::TDeviceBase(TDeviceXML* owner)
    : PluginPath(vqx::ProgramFolder() + "Plugin/"), DevInfo(new TDevInfo), Owner(owner)
{
    // Paired with DescriptionGone in the destructor.
    TScriptProbeWindow::DescriptionMade();
}

TDeviceBase::~TDeviceBase()
{
    DropProbe();
    Clear();
    // With the count forced to 0, the next call releases the runner and its library instead of
    // just counting one user down. DevInfo goes afterwards because SetLuaDll reads the product
    // name from it.
    LuaUsers = 0;
    SetLuaDll(false);
    delete DevInfo;
    TScriptProbeWindow::DescriptionGone();
}

// Frees the content in an order that leaves no list with dead pointers: IOParams and the groups
// borrow their parameters from Params, so they are emptied before the parameters are deleted. The
// list of TemplateProps is freed too, so a reload starts its rows from zero.
void TDeviceBase::Clear()
{
    // stage and index serve the trace of the handler: they tell which list was being freed and how
    // far it had got.
    int stage = 0;
    int index = 0;
    try {
        IOParams.Clear();
        for (int i = 0; i < 5; ++i)
            ParamProps[i].Clear();
        for (index = Params.Count - 1; index >= 0; --index)
            delete Params.Items[index];
        Params.Clear();
        stage = 1;
        FreeRows(PropValues);
        stage = 2;
        FreeRows(TemplateProps);
        ModelNames.Clear();
        stage = 3;
        for (index = Models.Count - 1; index >= 0; --index) {
            // Three levels are owned through raw pointers: the action lists of each detail go
            // first, then the detail list, then the models.
            TMBModelInfo& m = Models.Items[index];
            if (m.Details)
                for (TMBModelInfo::TDetail& d : *m.Details)
                    delete d.Acts;
            delete m.Details;
        }
        Models.Clear();
    } catch (...) {
        // The error stops here because the destructor calls Clear as well.
        TRACE_PLACE("TDeviceBase::Clear", kTraceFile);
        TraceMessage(2, "error : %d, %d", index, stage);
    }
}

namespace {

// A required attribute; absent fails the description like a malformed number.
std::string ReqText(pugi::xml_node e, const char* name)
{
    // An attribute that is present but empty passes; only a missing one fails the description.
    pugi::xml_attribute a = e.attribute(name);
    if (!a)
        throw EConvertError(std::string("missing ") + name);
    return a.value();
}

// A required whole number of a plain entry.
int ReqStrict(pugi::xml_node e, const char* name)
{
    const std::string text = ReqText(e, name);
    // One leading plus sign is dropped, so "+5" reads as 5. A lone "+" is passed on as it stands.
    const long long v = PropStrictInt(text.size() > 1 && text[0] == '+' ? text.substr(1) : text, LLONG_MIN);
    if (v == LLONG_MIN || v < INT_MIN || v > INT_MAX)
        throw EConvertError(text);
    return static_cast<int>(v);
}

// An optional whole number of a plain entry: default when absent, must be well formed when given.
int OptStrict(pugi::xml_node e, const char* name, int def)
{
    return e.attribute(name) ? ReqStrict(e, name) : def;
}

// Numbers of a multi entry and of the Action element itself: malformed counts as 0.
int Lenient(const std::string& text)
{
    // Out of range counts as malformed: "3000000000" gives 0 and is not cut to the largest int.
    const long long v = PropStrictInt(text.size() > 1 && text[0] == '+' ? text.substr(1) : text, 0);
    return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}
// Lenient about the number only: a missing attribute still throws.
int ReqLenient(pugi::xml_node e, const char* name) { return Lenient(ReqText(e, name)); }
int OptLenient(pugi::xml_node e, const char* name, int def)
{
    // def stands for a missing attribute; a malformed one gives 0, not def.
    return e.attribute(name) ? Lenient(e.attribute(name).value()) : def;
}

std::string ZeroIfEmpty(std::string t) { return t.empty() ? std::string("0") : t; }

}  // namespace

// param->ValueAct decides which attributes an entry must have, so it has to be set before this
// call. Kind 0 or a missing set reads nothing. A missing required attribute throws and ends the
// load.
void TDeviceBase::ParseActions(pugi::xml_node action, TValueActions* actions, TMBParamList* param)
{
    if (!action || !actions || !param || param->ValueAct == 0)
        return;
    if (action.attribute("Mode"))
        actions->Mode = Lenient(action.attribute("Mode").value());
    // GroupMode has a meaning in Mode 1 alone; in other modes the attribute is not looked at.
    if (actions->Mode == 1 && action.attribute("GroupMode"))
        actions->GroupMode = Lenient(action.attribute("GroupMode").value());
    const std::vector<pugi::xml_node> entries = Elements(action);
    for (size_t i = 0; i < entries.size(); ++i) {
        const pugi::xml_node c = entries[i];
        switch (param->ValueAct) {
        case 3: case 15: actions->AddEnDi(ReqStrict(c, "Prop"), ReqStrict(c, "Enable") != 0); break;
        case 4: {
            // The return value is the position of the new entry; a negative one means there is
            // none to fill, so its list is skipped.
            const int k = actions->AddListChange(ReqStrict(c, "Prop"));
            if (k < 0)
                break;
            TTList<TValueActions::TActionListChange::TListTypeAction>* items = actions->ListChangeList->Items[k].Items;
            for (pugi::xml_node item : Elements(c.child("List")))
                items->Add({ReqText(item, "name"), ReqLenient(item, "value")});
            break;
        }
        case 5: actions->AddUnitChange(ReqStrict(c, "Prop"), ReqText(c, "Unit")); break;
        case 6: {
            // Read into locals one after the other, because C++ leaves the order of argument
            // evaluation open and the first bad attribute decides the message.
            const int prop = ReqStrict(c, "Prop");
            const int decimal = ReqStrict(c, "Decimal");
            actions->AddDecimalChange(prop, OptStrict(c, "Simple", 0), decimal);
            break;
        }
        case 7: actions->AddFormatChange(ReqStrict(c, "Prop"), ReqText(c, "Format1"), ReqText(c, "Format2")); break;
        case 11:
            // AddMulti makes the entry and ParseMultiEntry then fills the one at position i. This
            // relies on the set starting empty and on one entry being added for each element;
            // otherwise the attributes would land in the wrong entry.
            actions->AddMulti(ReqStrict(c, "Prop"), ReqStrict(c, "Mode"));
            ParseMultiEntry(c, static_cast<int>(i), param, actions);
            break;
        case 12: actions->AddIndexChange(ReqStrict(c, "Prop")); break;
        case 13: {
            const int prop = ReqStrict(c, "Prop");
            const int mode = ReqStrict(c, "RWMode");
            actions->AddRWMode(prop, mode, OptStrict(c, "Priority", 0));
            break;
        }
        case 14: {
            const int prop = ReqStrict(c, "Prop");
            const int value = ReqStrict(c, "Value");
            actions->AddValueMsg(prop, value, ReqText(c, "Msg"));
            break;
        }
        // A kind without entries of its own ends the reading at the first element.
        default: return;
        }
    }
}

// The entry was made with its mode already, so the first accessor that returns a part tells which
// attributes to read. An index outside the list is ignored.
void TDeviceBase::ParseMultiEntry(pugi::xml_node e, int index, TMBParamList*, TValueActions* actions)
{
    if (!actions || !actions->MultiList || index < 0 || index >= actions->MultiList->Count)
        return;
    TValueActions::TActionMulti* m = actions->MultiList->Items[index];
    if (m->EnDi()) {
        m->EnDi()->Enable = ReqLenient(e, "Enable") != 0;
    } else if (m->ListChange()) {
        m->ListChange()->ListType = OptLenient(e, "ListType", 0);
        for (pugi::xml_node item : Elements(e))
            m->ListChange()->Items->Add({ReqText(item, "name"), ReqLenient(item, "value")});
    } else if (m->UnitChange()) {
        m->UnitChange()->Offset = OptLenient(e, "Offset", 0);
        m->UnitChange()->AddrOffset = OptLenient(e, "AddrOffset", 0);
        m->UnitChange()->Unit = e.attribute("Unit").value();
    } else if (m->DecimalChange()) {
        m->DecimalChange()->Simple = OptLenient(e, "Simple", 0);
        m->DecimalChange()->Decimal = ReqLenient(e, "Decimal");
        m->DecimalChange()->Offset = OptLenient(e, "Offset", 0);
        m->DecimalChange()->AddrOffset = OptLenient(e, "AddrOffset", 0);
    } else if (m->IndexChange()) {
        // Offset is read only along with Index; without Index both keep what the entry was made
        // with.
        if (e.attribute("Index")) {
            m->IndexChange()->Index = OptLenient(e, "Index", 0);
            m->IndexChange()->Offset = OptLenient(e, "Offset", 0);
        }
    } else if (m->ConditionEnDi()) {
        TValueActions::TActionConditionEnDi& r = *m->ConditionEnDi();
        r.pIndex = ReqLenient(e, "pIndex");
        r.sIndex = e.attribute("sIndex").value();
        // Without a written sIndex one is formed from pIndex, so 7 becomes "7/".
        if (r.sIndex.empty())
            r.sIndex = std::to_string(r.pIndex) + "/";
        r.Enable = ReqLenient(e, "Enable") != 0;
        r.Condition = ReqText(e, "Condition");
        r.Group = e.attribute("Group").value();
    } else if (m->TextCheck()) {
        m->TextCheck()->Text = ReqText(e, "Text");
    } else if (m->ValueMsg()) {
        m->ValueMsg()->Value = ReqLenient(e, "Value");
        m->ValueMsg()->Msg = ReqText(e, "Msg");
        m->ValueMsg()->Priority = OptLenient(e, "Priority", 0);
    } else if (m->MinMaxRange()) {
        TValueActions::TActionMinMaxRange& r = *m->MinMaxRange();
        // -1 says that no pIndex was given, since 0 is a valid number here.
        r.pIndex = OptLenient(e, "pIndex", -1);
        r.sIndex = e.attribute("sIndex").value();
        r.PropMode = OptLenient(e, "PropMode", 0);
        r.UnitIndex = ReqText(e, "UnitIndex");
        r.Simple = OptLenient(e, "Simple", 0);
        r.Simple2 = OptLenient(e, "Simple2", 0);
        r.Simple3 = OptLenient(e, "Simple3", 0);
        r.Decimal = ReqLenient(e, "Decimal");
        r.Decimal2 = OptLenient(e, "Decimal2", 0);
        r.Decimal3 = OptLenient(e, "Decimal3", 0);
        r.Min1 = ReqText(e, "Min1");
        r.Max1 = ReqText(e, "Max1");
        r.Use1 = ReqLenient(e, "Use1");
        // The second and third limits turn an empty text into "0", whereas Min1 and Max1 are kept
        // exactly as written.
        r.Min2 = ZeroIfEmpty(ReqText(e, "Min2"));
        r.Max2 = ZeroIfEmpty(ReqText(e, "Max2"));
        r.Use2 = ReqLenient(e, "Use2");
        r.Min3 = ZeroIfEmpty(e.attribute("Min3").value());
        r.Max3 = ZeroIfEmpty(e.attribute("Max3").value());
        // Defaults to 1, unlike the other optional numbers of this entry, which default to 0 or,
        // for pIndex, to -1.
        r.Use3 = OptLenient(e, "Use3", 1);
    }
}

namespace {

const char* const kNotRead = "it is neither read nor written";

std::string ParamWhat(const TMBParamList& p) { return "parameter \"" + p.Name + "\""; }

// The span's registers lie within 0 ~ 65535; written is the address as the description gives it.
std::string RegistersRefusal(const std::string& what, int64_t written, const TRegisterSpan& span, int start)
{
    // The last register is First + Count - 1: a start of 65530 with 10 registers ends at 65539 and
    // is refused. An empty result means there is nothing to refuse, and Refused ignores it.
    if (span.First >= 0 && span.First + span.Count - 1 <= 0xFFFF)
        return {};
    std::string why = what + " : register address " + std::to_string(written);
    if (start != 0)
        why += " (less the start address " + std::to_string(start) + ")";
    if (span.Count > 1)
        why += " with " + std::to_string(span.Count) + " registers";
    return why + " is outside 0 ~ 65535";
}

// A whole number as DescriptionInt reads one; false for a text that is none (empty too).
bool WholeText(const std::string& text, int& value)
{
    // Reads the text twice with different defaults. A real number gives the same result both
    // times, while a text that is none gives 0 and then 1. In that case value is left at 0.
    value = DescriptionInt(text.c_str(), 0);
    return DescriptionInt(text.c_str(), 1) == value;
}

// A whole number too large for an int ("99999999999"): told as the number it is.
bool LongText(const std::string& text, int64_t& value)
{
    const size_t a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return false;
    // Trailing blanks are cut because strtoll stops at them, and the test for the end of the text
    // would then fail.
    const std::string t = text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
    // strtoll sets errno on overflow but does not reset it, so an old ERANGE would otherwise
    // reject a good number. A number beyond 64 bits is refused here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE)
        return false;
    value = v;
    return true;
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// What the register of a whole-number type holds, in steps; false for a type without such a range.
bool TypeSteps(const TMBParamList& p, double& lo, double& hi)
{
    switch (p.ParamType) {
    case dtInt8: lo = INT8_MIN; hi = INT8_MAX; return true;
    case dtUInt8: lo = 0; hi = UINT8_MAX; return true;
    case dtInt16: lo = INT16_MIN; hi = INT16_MAX; return true;
    case dtUInt16: lo = 0; hi = UINT16_MAX; return true;
    // With a Size of 1 or less, a 32-bit type has a single register to hold it, so the limits are
    // those of a 16-bit word.
    case dtInt32:
        lo = p.Size > 1 ? INT32_MIN : INT16_MIN;
        hi = p.Size > 1 ? INT32_MAX : INT16_MAX;
        return true;
    case dtUInt32: lo = 0; hi = p.Size > 1 ? UINT32_MAX : UINT16_MAX; return true;
    default: return false;
    }
}

// A Min..Max of which the register holds no value: every value it allows is one the register
// cannot take. Decimals only widen a 32-bit range (Min and Max are scaled by them), so a range
// beyond the register at none is beyond it at any; the 8- and 16-bit limits are steps as written.
std::string RangeRefusal(const TMBParamList& p)
{
    // Reports a range only when nothing in it can be written; a partial overlap passes. Ranges
    // that are not checked, ValueAct 7 and types without whole steps are left out.
    double lo = 0, hi = 0, min = 0, max = 0;
    if (!p.CheckRange || p.ValueAct == 7 || !TypeSteps(p, lo, hi))
        return {};
    // Read as the unit reads it: a limit it cannot read leaves it no value to write.
    const bool minRead = ruletext::ParseReal(p.MinValue.Text, min);
    const bool maxRead = ruletext::ParseReal(p.MaxValue.Text, max);
    if (!minRead || !maxRead)
        return ParamWhat(p) + " : " + UnreadLimitsText(p, !minRead, !maxRead);
    // 0 ~ 0 stands for no limits. Whole-number types whose Min and Max are both blank end up here
    // too, because ReadParam turns blanks into "0".
    if (min == 0 && max == 0)
        return {};
    // Fractions are cut off for the 8- and 16-bit types: a limit of 255.7 counts as 255.
    if (p.ParamType != dtInt32 && p.ParamType != dtUInt32) {
        min = std::trunc(min);
        max = std::trunc(max);
    }
    // Limits given the wrong way round are taken as the same range.
    if (min > max)
        std::swap(min, max);
    // Two ranges overlap when each starts before the other ends. For 0 ~ 255, the range 200 ~ 400
    // passes, while 300 ~ 400 is refused because 300 is above 255.
    if (max >= lo && min <= hi)
        return {};
    return ParamWhat(p) + " : its range " + p.MinValue.Text + " ~ " + p.MaxValue.Text +
           " lies outside what its register holds, " + NumberText(lo, 0) + " ~ " + NumberText(hi, 0);
}

}  // namespace

// Works out which registers an address covers. With upDown the address names the last one: 100
// with a count of 4 covers 97 to 100, otherwise 100 to 103. A count below 1 is taken as 1. The
// address is 64 bits wide so that a number too large for an int can still be judged.
TRegisterSpan RegisterSpanOf(int64_t address, int count, bool upDown)
{
    TRegisterSpan s;
    s.Count = std::max(count, 1);
    s.First = upDown ? address - s.Count + 1 : address;
    s.Held = s.First >= 0 && s.First + s.Count - 1 <= 0xFFFF;
    return s;
}

// A parameter whose address or count was unreadable has no held span, even if the substitute
// numbers would lie in range.
TRegisterSpan TMBParamList::Registers(int64_t rowAddress) const
{
    TRegisterSpan s = RegisterSpanOf(rowAddress, Size, AddrUpDown == 1);
    s.Held = s.Held && !NoRegister;
    return s;
}

std::string UnreadLimitsText(const TMBParamList& p, bool minUnread, bool maxUnread)
{
    const std::string minText = "Min \"" + p.MinValue.Text + "\"", maxText = "Max \"" + p.MaxValue.Text + "\"";
    if (minUnread && maxUnread)
        return "its " + minText + " and " + maxText + " are not numbers";
    if (minUnread || maxUnread)
        return "its " + (minUnread ? minText : maxText) + " is not a number";
    return {};
}

// Records a refusal without stopping the load. An empty why means nothing was refused, so callers
// can pass the result of a check straight in.
void TDeviceBase::Refused(const std::string& why, const char* outcome)
{
    if (why.empty())
        return;
    TRACE_PLACE("TDeviceBase::Load", kTraceFile);
    TraceMessage(2, "%s", why.c_str());
    LoadRefusals.push_back(why + ": " + outcome);
}

// f tells whether the parameter stands below a selector, and the result is the f for the next
// parameter. A selector returns true, pages and registers pass f on, and a category or an unknown
// type returns false and so ends the selector's reach.
bool TDeviceBase::ReadParam(pugi::xml_node e, TMBParamList& p, bool f)
{
    p.PropType = Int(e, "PropType");
    p.Name = Text(e, "Name");
    switch (p.PropType) {
    case ptSelector:
        p.ParamType = Int(e, "ParamType");
        for (pugi::xml_node c : Elements(e.child("List"))) {
            const int data = Strict(c, "Data");
            // Each item gives the register of the parameters that follow the selector.
            const TRegisterSpan item = RegisterSpanOf(int64_t{data} - DevInfo->StartAddress, 1, false);
            Refused(RegistersRefusal(ParamWhat(p), data, item, DevInfo->StartAddress), kNotRead);
            // Items are stored relative to StartAddress: with a StartAddress of 1, Data 101 is
            // kept as 100. An item is added even when its register was refused, so the item
            // positions stay as written.
            p.AddListItem(Text(c, "Name"), data - DevInfo->StartAddress);
        }
        p.DefValue.Value = Int(e, "Default");
        return true;
    case ptPage:
        p.ExecutePath = Text(e, "ExecutePath");
        p.Description = Text(e, "Description");
        p.FormMode = Int(e, "FormMode");
        return f;
    case ptRegister: break;
    default: return false;
    }
    const std::string addressText = Text(e, "Address");
    const std::string sizeText = Text(e, "Size");
    int written = 0;
    const bool addressRead = WholeText(addressText, written);
    int size = 0;
    // A blank count is allowed and stays 0; the span calculation treats it as one register.
    const bool sizeRead = Blank(sizeText) || WholeText(sizeText, size);
    p.Address = written;
    // Below a selector the address is an offset, and StartAddress was already taken off the
    // selector's items. Taking it off here as well would subtract it twice.
    if (!f)
        p.Address -= DevInfo->StartAddress;
    p.R = Int(e, "R");
    p.W = Int(e, "W");
    p.Size = size;
    p.AddrUpDown = Int(e, "AddrUpDown");
    // An address or a count that is no number names no register: never register 0 in its place.
    p.NoRegister = !addressRead || !sizeRead;
    int64_t wide = 0;
    // A number too long for an int is reported as an address out of range, other unreadable texts
    // as no number. At most one of these refusals is given for a parameter.
    if (!addressRead && LongText(addressText, wide))
        Refused(RegistersRefusal(ParamWhat(p), wide,
                                 RegisterSpanOf(f ? wide : wide - DevInfo->StartAddress, p.Size, p.AddrUpDown == 1),
                                 f ? 0 : DevInfo->StartAddress),
                kNotRead);
    else if (!addressRead)
        Refused(ParamWhat(p) + " : register address \"" + addressText + "\" is not a number", kNotRead);
    else if (!sizeRead)
        Refused(ParamWhat(p) + " : register count \"" + sizeText + "\" is not a number", kNotRead);
    // A follower's address is an offset from its selector item's register, checked at use.
    else if (!f)
        Refused(RegistersRefusal(ParamWhat(p), written, p.Registers(p.Address), DevInfo->StartAddress), kNotRead);
    // ParamType has to come before SetValueAct, which branches on it, and SetValueAct before the
    // lists and actions below, which take their kind from ValueAct.
    p.ParamType = Int(e, "ParamType");
    p.SigType = Int(e, "SigType");
    p.SetValueAct(Int(e, "ValueAct"));
    p.CheckRange = Int(e, "CheckRange", 1) != 0;
    p.UpdateMbRef();
    p.FollowsSelector = f;
    const auto orZero = [](std::string t) { return t.empty() ? std::string("0") : t; };
    switch (p.ParamType) {
    case dtInt16: case dtUInt16: case dtInt32: case dtUInt32:
        // ValueInv is read for the 16- and 32-bit types alone; the limits, unit and actions that
        // follow are shared with the 8-bit types.
        p.ValueInv = Int(e, "ValueInv", 1);
        [[fallthrough]];
    case dtInt8: case dtUInt8:
        p.MinValue.Text = orZero(Text(e, "Min"));
        p.MaxValue.Text = orZero(Text(e, "Max"));
        p.DefValue.Text = Text(e, "Default");
        p.Unit = Text(e, "Unit");
        p.Data = Text(e, "Data");
        p.AutoDecimal = Int(e, "AutoDecimal") != 0;
        ParseActions(e.child("Action"), p.Actions, &p);
        break;
    case dtFloat:
        // Unlike the whole-number types, a blank limit stays blank here and is not turned into
        // "0".
        p.MinValue.Text = Text(e, "Min");
        p.MaxValue.Text = Text(e, "Max");
        p.DefValue.Text = Text(e, "Default");
        p.Decimal = Int(e, "Decimal");
        p.AutoDecimal = Int(e, "AutoDecimal") != 0;
        p.Unit = Text(e, "Unit");
        p.Data = Text(e, "Data");
        break;
    case dtBitField: {
        p.MinValue.Text = Text(e, "Min");
        p.MaxValue.Text = Text(e, "Max");
        const std::vector<pugi::xml_node> bits = Elements(e.child("Bits"));
        // A register has 16 bits, so further elements are ignored. A bit's number is its position
        // among the elements, which means unused bits must be listed too.
        for (size_t n = 0; n < bits.size() && n < 16; ++n) {
            TMbParamBit& b = p.Bits[n];
            b.Name = Text(bits[n], "Name");
            if (b.Name.empty())
                b.Name = "Bit " + std::to_string(n);
            b.Use = Int(bits[n], "Use") != 0;
            b.Off = Text(bits[n], "Off");
            b.On = Text(bits[n], "On");
            b.Default = Int(bits[n], "Default") != 0;
            b.Description = Text(bits[n], "Description");
        }
        break;
    }
    case dtString:
        p.DefValue.Text = Text(e, "Default");
        ParseActions(e.child("Action"), p.Actions, &p);
        break;
    case dtList:
    case dtTwoState:
        for (pugi::xml_node c : Elements(e.child("List"))) {
            const int data = Strict(c, "Data");
            // One register holds an item's value as a signed or an unsigned word.
            if (p.Size <= 1 && (data < INT16_MIN || data > UINT16_MAX))
                Refused(ParamWhat(p) + " : list item \"" + Text(c, "Name") + "\" has the value " +
                            std::to_string(data) + ", outside -32768 ~ 65535 of its register",
                        "it is never written");
            // Added even when its value was refused, so positions match the description. The
            // actions then go to the set of the item just added, the last one.
            p.AddListItem(Text(c, "Name"), data);
            ParseActions(c.child("Action"), p.Values.Items[p.Values.Count - 1].Actions, &p);
        }
        p.DefValue.Value = Int(e, "Default");
        p.Data = Text(e, "Data");
        break;
    default: break;
    }
    // Comes after the switch because it needs the type, the size and the limits.
    Refused(RangeRefusal(p), "it is never written");
    p.Description = Text(e, "Description");
    return f;
}

// Returns false when the file is missing, leaving the earlier content in place, or when reading
// fails. In the second case the earlier content is already gone and what was read up to the
// failure stays until the next Clear.
bool TDeviceBase::Load(const std::string& path, pugi::xml_node element)
{
    if (!FileExists(path))
        return false;
    TRACE_PLACE("TDeviceBase::Load", kTraceFile);
    TraceMessage(0, "MbDevice : Load 1");
    Clear();
    FDiscarded.Clear();
    LoadRefusals.clear();
    // Candidates are collected as pointers while reading and grouped at the end, because MakeGroup
    // looks them up in pgAll, which exists only after MakeParamProps.
    TTList<TMBParamList*> checks, afterChecks;
    try {
        // These attributes overwrite only when present, so a missing one keeps the value from
        // before.
        if (element.attribute("HWVer"))
            HWVer = AttrInt(element, "HWVer");
        if (element.attribute("SWVer"))
            SWVer = AttrInt(element, "SWVer");
        if (element.attribute("Check"))
            Check = element.attribute("Check").value();

        const pugi::xml_node file = element.child("File");
        DevInfo->Descript = Text(file, "Descript");
        DevInfo->CreateDate = Text(file, "CreateDate");
        DevInfo->FileCreation = Text(file, "FileCreation");
        DevInfo->ModifyDate = Text(file, "ModifyDate");
        DevInfo->Modify = Text(file, "Modify");
        DevInfo->Revision = Text(file, "Revision");
        DevInfo->FilePath = path;

        const pugi::xml_node dev = element.child("Device");
        DevInfo->Vendor = Text(dev, "Vendor");
        DevInfo->ProductName = Text(dev, "ProductName");
        DevInfo->MajorRev = Text(dev, "MajorRev");
        DevInfo->MinorRev = Text(dev, "MinorRev");
        DevInfo->MaxAddress = Int(dev, "MaxAddress", 1);
        PreDef = Text(dev, "PreDef");
        DevInfo->ManualModelCheck = Int(dev, "ManualModelCheck");
        DevInfo->ParameterCopy = Int(dev, "ParameterCopy");
        DevInfo->ParameterMask = Int(dev, "ParameterMask");
        // Must be read before the mask, the user group and the parameters, whose addresses are all
        // reduced by it.
        DevInfo->StartAddress = Int(dev, "StartAddress");
        DevInfo->ReadAllIO = Int(dev, "ReadAllIO");
        DevInfo->FrameInterval = Int(dev, "FrameInterval", 30);
        DevInfo->DefaultPrx = Text(dev, "DefaultPrx");

        const pugi::xml_node icon = element.child("ICON");
        if (icon.first_child())
            Icon = icon.first_child().value();

        const pugi::xml_node lua = element.child("LUA");
        LuaFile.clear();
        if (const pugi::xml_attribute link = lua.attribute("FileLink")) {
            std::string resolved;
            if (ResolveDeviceLink(vqx::ProgramFolder() + "Device/", link.value(), resolved)) {
                LuaFile = resolved;
            } else {
                TRACE_PLACE("TDeviceBase::Load", kTraceFile);
                TraceMessage(2, "script link refused : %s", link.value());
            }
        }
        LuaScript.clear();
        if (lua.first_child()) {
            const std::string b64 = lua.first_child().value();
            // The decoded size is worked out from the text length and the padding, so a script
            // that is too long is refused before memory is taken for it. A negative padding count
            // marks an unusable text and gives size 0.
            const int pad = Base64PadCount(b64.c_str());
            const size_t size = pad < 0 ? 0 : Base64DecodedSize(b64.size(), pad);
            if (size > kMaxScriptBytes) {
                // Refused before it is decoded: the description loads without its script.
                ScriptRefusal = "the inline script is " + std::to_string(size) + " bytes, more than the " +
                                std::to_string(kMaxScriptBytes) + " a script may have";
                TRACE_PLACE("TDeviceBase::Load", kTraceFile);
                TraceMessage(2, "%s", ScriptRefusal.c_str());
            }
            std::string decoded(size > kMaxScriptBytes ? 0 : size, '\0');
            // The script is taken only when decoding reports 1; otherwise LuaScript stays empty,
            // as if none were given.
            if (size > 0 && size <= kMaxScriptBytes && Base64Decode(b64.c_str(), reinterpret_cast<unsigned char*>(decoded.data()), size) == 1)
                LuaScript = decoded;
        }

        Supported.Clear();
        for (pugi::xml_node c : Elements(dev.child("Supported")))
            AppendSupportedChain(c.text().get(), Supported);
        SyncProp.Clear();
        // An unreadable entry is kept as -1 and not dropped, so the positions of the others do not
        // move.
        for (pugi::xml_node c : Elements(dev.child("SyncProp")))
            SyncProp.Add(DescriptionInt(c.text().get(), -1));
        ActProp.Clear();
        for (pugi::xml_node c : Elements(dev.child("ActProp")))
            ActProp.Add(DescriptionInt(c.text().get(), -1));

        Masks.Clear();
        if (const pugi::xml_node mask = dev.child("Mask")) {
            // -1 means there is no mask register. A given address is reduced by StartAddress like
            // those of the parameters.
            MaskAddr = mask.attribute("MbAddr") ? AttrInt(mask, "MbAddr") - DevInfo->StartAddress : -1;
            int written = 0;
            if (mask.attribute("MbAddr") && !WholeText(mask.attribute("MbAddr").value(), written)) {
                // No number names no register: the mask is then never opened, as without one.
                Refused(std::string("the mask : register address \"") + mask.attribute("MbAddr").value() +
                            "\" is not a number",
                        kNotRead);
                MaskAddr = -1;
            } else if (mask.attribute("MbAddr")) {
                Refused(RegistersRefusal("the mask", written, RegisterSpanOf(MaskAddr, 1, false),
                                         DevInfo->StartAddress),
                        kNotRead);
            }
            // -1 also marks a word that was not given, and the range check below passes over it.
            MaskPassword = mask.attribute("Password") ? AttrInt(mask, "Password") : -1;
            MaskAccessEnd = mask.attribute("AccessEnd") ? AttrInt(mask, "AccessEnd") : -1;
            // The two access words go into one register each, as written.
            // Opening and closing go as a pair: a word no register holds leaves both unsent.
            for (const auto& [word, value] : {std::pair{"password", MaskPassword}, std::pair{"access end", MaskAccessEnd}})
                if (value != -1 && (value < INT16_MIN || value > UINT16_MAX)) {
                    Refused(std::string("the mask : ") + word + " " + std::to_string(value) +
                                " is outside -32768 ~ 65535 of its register",
                            "the mask is neither opened nor closed");
                    MaskPassword = MaskAccessEnd = -1;
                    break;
                }
            for (pugi::xml_node c : Elements(mask)) {
                TMBParaMaskList m;
                m.Type = AttrInt(c, "Type");
                m.FullName = Text(c, "FullName");
                m.DevName = Text(c, "DevName");
                // Type 0 entries carry names alone and need no register, so nothing is checked for
                // them.
                if (m.Type != 0) {
                    const std::string what = "the mask entry \"" + m.FullName + "\"";
                    m.Bit = Int(c, "Bit");
                    if (!WholeText(Text(c, "Addr"), m.Addr)) {
                        // Asked at -1, which no request carries: never register 0 in its place.
                        Refused(what + " : register address \"" + Text(c, "Addr") + "\" is not a number", kNotRead);
                        m.Addr = -1;
                    } else {
                        // The address of a mask entry is used as written, which is why a start
                        // address of 0 is passed; MaskAddr above has StartAddress taken off.
                        Refused(RegistersRefusal(what, m.Addr, RegisterSpanOf(m.Addr, 1, false), 0), kNotRead);
                    }
                }
                Masks.Add(m);
            }
        }
        UserGroups.Clear();
        if (const pugi::xml_node group = dev.child("UserGroup")) {
            UserGroupAddr = AttrInt(group, "start_addr") - DevInfo->StartAddress;
            UserGroupNum = AttrInt(group, "num");
            int written = 0, count = 0;
            const std::string addressText = group.attribute("start_addr").value();
            const std::string countText = group.attribute("num").value();
            const bool addressRead = WholeText(addressText, written);
            // A blank count is accepted, as for a parameter; the address has to be a number.
            if (!addressRead || !(Blank(countText) || WholeText(countText, count))) {
                // The block is asked at -1, which no request carries: never register 0 in its place.
                Refused(!addressRead ? "the user group : register address \"" + addressText + "\" is not a number"
                                     : "the user group : register count \"" + countText + "\" is not a number",
                        kNotRead);
                UserGroupAddr = -1;
            } else {
                Refused(RegistersRefusal("the user group", written, RegisterSpanOf(UserGroupAddr, UserGroupNum, false),
                                         DevInfo->StartAddress),
                        kNotRead);
            }
            for (pugi::xml_node c : Elements(group)) {
                TMBUserGroupList g;
                g.Type = Int(c, "Type");
                g.FullName = Text(c, "FullName");
                g.DevName = Text(c, "DevName");
                if (g.Type != 0) {
                    g.Value = Int(c, "Value");
                    g.Priority = Int(c, "Priority");
                }
                UserGroups.Add(g);
            }
        }

        const pugi::xml_node modelList = dev.child("ModelList");
        ModelNames.Clear();
        Adapt = modelList.attribute("Adapt") ? AttrInt(modelList, "Adapt") != 0 : false;
        for (pugi::xml_node c : Elements(modelList))
            ModelNames.Add(c.text().get());

        for (pugi::xml_node m : Elements(dev.child("Model"))) {
            TMBModelInfo model;
            model.Name = m.attribute("Name").value();
            model.Type = AttrInt(m, "Type");
            model.Details = new TTList<TMBModelInfo::TDetail>;
            // Owned by Models from here on, so a failure below frees it with the model.
            Models.Add(model);
            TTList<TMBModelInfo::TDetail>* details = Models.Items[Models.Count - 1].Details;
            for (pugi::xml_node d : Elements(m)) {
                TMBModelInfo::TDetail detail;
                detail.Name = d.attribute("Name").value();
                if (d.attribute("ActMode"))
                    detail.ActMode = AttrInt(d, "ActMode");
                if (detail.ActMode != 0) {
                    detail.Mode = AttrInt(d, "Mode");
                    detail.Acts = new TTList<TAct>;
                }
                // The list receives a copy of detail, but both copies point to the same Acts.
                // Actions added through detail below therefore reach the stored entry, and Clear
                // frees them through it.
                details->Add(detail);
                if (detail.ActMode == 0)
                    continue;
                for (pugi::xml_node a : Elements(d)) {
                    auto act = std::make_unique<TAct>();
                    act->Index = AttrInt(a, "Index");
                    act->Mode = AttrInt(a, "Mode");
                    if (act->Mode == 1) {
                        for (pugi::xml_node v : Elements(a.child("List"))) {
                            // Values has room for kMaxActItems; further items of the description
                            // are dropped. The named list below keeps to the same bound.
                            if (act->Count >= kMaxActItems)
                                break;
                            act->Values[act->Count++] = DescriptionInt(v.text().get(), 0);
                        }
                    } else if (act->Mode == 2) {
                        for (pugi::xml_node v : Elements(a.child("List"))) {
                            if (act->Count >= kMaxActItems)
                                break;
                            act->Names[act->Count] = Text(v, "name");
                            act->Texts[act->Count] = Text(v, "value");
                            ++act->Count;
                        }
                    } else if (act->Mode == 3) {
                        // Mode 3 uses the first two places as fixed fields, mode and then decimal,
                        // and does not raise Count.
                        act->Values[0] = Int(a.child("Decimal"), "mode");
                        act->Values[1] = Int(a.child("Decimal"), "decimal");
                    }
                    detail.Acts->Add(*act);
                }
            }
        }

        const std::vector<pugi::xml_node> chk = Elements(element.child("ParamChk"));
        // The two check parameters are read as a pair or not at all. They are members of the
        // description and not part of Params, so MakeGroup has to make a row for the second one
        // itself.
        if (chk.size() == 2) {
            ReadParam(chk[0], ParamChk1, false);
            ReadParam(chk[1], ParamChk2, false);
            if (ParamChk2.ValueAct == 1)
                checks.Add(&ParamChk2);
            else if (ParamChk2.ValueAct == 2)
                afterChecks.Add(&ParamChk2);
        }

        // Carries the reach of a selector from one parameter to the next, see ReadParam.
        bool follows = false;
        for (pugi::xml_node c : Elements(element.child("Param"))) {
            auto* p = new TMBParamList;
            // Added before it is read: if ReadParam throws, Clear still finds the parameter and
            // frees it.
            Params.Add(p);
            follows = ReadParam(c, *p, follows);
            if (p->PropType != ptRegister)
                continue;
            if (p->ValueAct == 1)
                checks.Add(p);
            else if (p->ValueAct == 2)
                afterChecks.Add(p);
            else if (p->ValueAct == 11 && p->Actions && p->Actions->MultiList)
                for (TValueActions::TActionMulti* m : *p->Actions->MultiList) {
                    // Prop is a position in Params as filled so far, so a rule can name its own
                    // parameter or one before it.
                    if (m->Kind == rkCheck)
                        checks.Add(Params[m->Prop]);
                    else if (m->Kind == rkAfterCheck)
                        afterChecks.Add(Params[m->Prop]);
                }
        }

        for (pugi::xml_node c : Elements(element.child("IOList"))) {
            // Positions count the parameters as written. They are resolved to pointers now because
            // MakePropRows may put several bits in the place of one bit field and shift everything
            // behind it.
            const int n = DescriptionInt(c.text().get(), -1);
            if (n < 0)
                continue;
            TMBParamList* p = Params[n];
            // A position named twice makes one IO point.
            if (p->IsIO)
                continue;
            p->IsIO = true;
            IOParams.Add(p);
        }

        // Rows come first: they settle the final content of Params, and MakeParamProps then
        // derives PropIndex and the group entries from those positions.
        MakePropRows();
        MakeParamProps();
        // A parameter after a selector lands at its item's register plus its own offset.
        const TParamProp& all = ParamProps[pgAll];
        for (int i = 0; i < all.Params.Count && i < all.Rows.Count; ++i) {
            const TMBParamList* q = all.Params.Items[i];
            if (q->FollowsSelector && !q->NoRegister)
                Refused(RegistersRefusal(ParamWhat(*q), all.Rows.Items[i].Address,
                                         q->Registers(all.Rows.Items[i].Address), 0),
                        kNotRead);
        }
        // A bit field gave way to its bits: a candidate pointing at it would point at freed memory.
        for (TTList<TMBParamList*>* list : {&checks, &afterChecks})
            for (int i = list->Count - 1; i >= 0; --i)
                if (FDiscarded.IndexOf(list->Items[i]) >= 0) {
                    // The lists are compared by address alone, since the discarded parameters are
                    // already deleted. Going backwards keeps Delete from shifting candidates still
                    // to be tested.
                    TRACE_PLACE("TDeviceBase::Load", kTraceFile);
                    TraceMessage(2, "bit field %d dropped from the check parameters", i);
                    list->Delete(i);
                }
        MakeCheckGroup(checks);
        MakeAfterCheckGroup(afterChecks);
    } catch (const EArrayBounds&) {
        TRACE_PLACE("TDeviceBase::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 2");
        FDiscarded.Clear();
        return false;
    } catch (const std::exception& ex) {
        TRACE_PLACE("TDeviceBase::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 1");
        TRACE_PLACE("TDeviceBase::Load", kTraceFile);
        TraceMessage(2, "%s : %s", path.c_str(), ex.what());
        FDiscarded.Clear();
        return false;
    }
    FDiscarded.Clear();
    ProbeScript();
    // Each successful load resets the scan to the full span from 1 to MaxAddress.
    ScanStart = 1;
    ScanEnd = DevInfo->MaxAddress;
    ScanRetry = 0;
    return true;
}

// ---------------------------------------------------------------- rows and groups

void TDeviceBase::MakeGeneralRows()
{
    // The fixed rows stand ahead of the parameter rows, and the row of parameter i is found at
    // GeneralRowCount + i. Adding or removing one means changing kGeneralRowCount too; an array
    // with fewer entries would be filled up with null texts.
    struct TGeneral {
        int Kind;
        const char* Name;
        const char* Value;
        const char* Unit;
        const char* Min;
        const char* Max;
    };
    static const TGeneral rows[kGeneralRowCount] = {
        {pkCategory, "General", "", "", "", ""},
        {pkEdit, "Device Name", "", "", "", ""},
        {pkEdit, "Unit Address", "", "", "", ""},
        {pkStatic, "Model Name", "", "", "", ""},
        {pkEdit, "Repeat Interval", "1000", "msec", "0", ""},
        {pkEdit, "Frame Time", "30", "msec", "4", "5000"},
        {pkEdit, "Unit Name", "", "", "", ""},
        {pkStatic, "Version", "", "", "", ""},
    };
    for (const TGeneral& g : rows) {
        TPropValue* r = NewRow(g.Kind, 0, g.Name, g.Value);
        r->Expanded = true;
        r->SetUnit(g.Unit);
        r->SetMin(g.Min);
        r->SetMax(g.Max);
        // Taken before Add, so ListIndex equals the row's own position.
        r->ListIndex = TemplateProps.Count;
        TemplateProps.Add(r);
    }
    GeneralRowCount = kGeneralRowCount;
}

void TDeviceBase::MakePropRows()
{
    // Relies on an empty TemplateProps, which Clear provides; rows left over would shift each
    // parameter away from its row.
    MakeGeneralRows();
    TMBParamList* selector = nullptr;
    for (int i = 0; i < Params.Count; ++i) {
        // i is passed by reference: a bit field is replaced by its used bits, and i comes back at
        // the last one made.
        AddParamRow(Params.Items[i], Params, i);
        // A bit field at position 0 without a used bit leaves i at -1; the loop then goes on with
        // the parameter that took its place.
        if (i < 0 || i >= Params.Count)
            continue;
        TMBParamList* p = Params.Items[i];
        if (p->PropType == ptSelector)
            selector = p;
        else if (p->PropType == ptCategory)
            selector = nullptr;
        else
            p->Selector = selector;
    }
}

// Makes the template row for p, or one for each used bit of a bit field. In that case p is deleted
// and index is moved, so the caller must not use p afterwards.
void TDeviceBase::AddParamRow(TMBParamList* p, TTList<TMBParamList*>& params, int& index)
{
    // A row inherits the category number of the row before it, and a category row opens the next
    // number. The general rows have 0, so the first category gets 1.
    const int c = TemplateProps.Count ? TemplateProps.Items[TemplateProps.Count - 1]->Category : 0;
    TPropValue* r = nullptr;
    if (p->PropType == ptCategory) {
        r = NewRow(pkCategory, c + 1, p->Name);
    } else if (p->PropType == ptPage) {
        r = NewRow(pkEditButton, c, p->Name, p->Description);
    } else if (p->ParamType == dtList || p->ParamType == dtTwoState) {
        // A list that can be read but not written gets the static kind. With neither R nor W, as
        // for a selector, it stays a list to choose from.
        r = NewRow(p->W == 0 && p->R != 0 ? pkListStatic : pkList, c, p->Name);
        TStrings items;
        for (const TListTypeValue& v : p->Values)
            items.push_back(v.Text);
        r->SetItems(items);
        r->Bold = p->PropType == ptSelector;
        // INT_MIN marks a Data text that is no number; the item then comes from the default value.
        r->ItemIndex = DescriptionInt(p->Data.c_str(), INT_MIN);
        if (r->ItemIndex == INT_MIN)
            r->ItemIndex = static_cast<int32_t>(p->DefValue.Value);
    } else if (p->ParamType == dtBitField) {
        // The bits are to take the bit field's place among the IO points as well, so its position
        // is noted before it is removed.
        const int k = p->IsIO ? IOParams.IndexOf(p) : -1;
        if (k >= 0)
            IOParams.Delete(k);
        params.Delete(index);
        int j = index;
        int kk = k;
        TMBParamList* last = nullptr;
        int made = 0;
        // Each used bit gets a row and a parameter in the same step. This keeps TemplateProps and
        // Params aligned; unused bits appear in neither.
        for (int n = 0; n < 16; ++n) {
            const TMbParamBit& b = p->Bits[n];
            if (!b.Use)
                continue;
            TPropValue* row = NewRow(p->IsIO ? pkListStatic : pkList, c, b.Name);
            row->SetItems({b.Off, b.On});
            row->Enabled = false;
            row->ItemIndex = b.Default ? 1 : 0;
            row->ListIndex = TemplateProps.Count;
            TemplateProps.Add(row);
            auto* q = new TMBParamList;
            q->FollowsSelector = p->FollowsSelector;
            q->PropType = p->PropType;
            q->Address = p->Address;
            q->R = p->R;
            q->W = p->W;
            q->Size = p->Size;
            q->NoRegister = p->NoRegister;
            q->Name = b.Name;
            q->SigType = 2;
            q->ParamType = dtOneBit;
            q->BitIndex = n;
            // The Off and On texts become items 0 and 1, in the same order as in the row, so the
            // row's ItemIndex is also the bit's value.
            q->AddListItem(b.Off, 0);
            q->AddListItem(b.On, 1);
            // j may stand just past the end when the bit field was the last parameter; there is
            // then nothing to insert before, and the bit is appended.
            if (j < params.Count)
                params.Insert(j, q);
            else
                params.Add(q);
            ++j;
            if (p->IsIO) {
                q->IsIO = true;
                if (kk >= 0 && kk < IOParams.Count)
                    IOParams.Insert(kk, q);
                else
                    IOParams.Add(q);
                ++kk;
            }
            last = q;
            ++made;
        }
        // The number of bits made is stored on the last of them and not on the others.
        if (last)
            last->BitCount = made;
        // Leaves the caller on the last bit, so its loop continues behind it. With index 5 and
        // three used bits, the bits stand at 5, 6 and 7, j is 8 and index becomes 7. Without a
        // used bit index becomes 4.
        index = j - 1;
        // Load still holds candidate pointers collected while reading. The address is kept so that
        // those pointing here can be dropped.
        FDiscarded.Add(p);
        delete p;
        return;
    } else {
        // The Data text has priority over the default text as the row's first value.
        r = NewRow(p->W != 0 ? pkEdit : pkStatic, c, p->Name, p->Data.empty() ? p->DefValue.Text : p->Data);
        if (p->ParamType == dtString)
            r->MaxLength = 2 * p->Size;
    }
    r->ListIndex = TemplateProps.Count;
    TemplateProps.Add(r);
}

// Builds pgAll, pgNotIO and pgIO. A register below a selector gets one entry for each selector
// item: items at 100 and 200 with an offset of 5 give entry 0 at 105 and entry 1 at 205. Other
// registers get a single entry with item -1. When the selector has no items, the registers below
// it get no entry.
void TDeviceBase::MakeParamProps()
{
    for (int g = pgAll; g <= pgIO; ++g)
        ParamProps[g].Clear();
    std::vector<std::pair<std::string, int>> items;
    bool selectorMode = false;
    for (int i = 0; i < Params.Count; ++i) {
        TMBParamList* p = Params.Items[i];
        // Set for selectors, categories and pages too, which get no group entry but do have a row.
        p->PropIndex = GeneralRowCount + i;
        if (p->PropType == ptSelector) {
            selectorMode = true;
            for (const TListTypeValue& v : p->Values)
                items.emplace_back(v.Text, v.Value);
        } else if (p->PropType == ptCategory) {
            selectorMode = false;
            items.clear();
        } else if (p->PropType == ptRegister) {
            if (selectorMode)
                for (size_t k = 0; k < items.size(); ++k)
                    AddParamUI(int(k), i, items[k].first, items[k].second + p->Address, p);
            else
                AddParamUI(-1, i, {}, p->Address, p);
        }
    }
}

// Adds the entry to pgAll and to either pgIO or pgNotIO. Params and Rows of a group are parallel
// lists and must grow together.
void TDeviceBase::AddParamUI(int item, int index, const std::string& text, int address, TMBParamList* p)
{
    TParamUI row;
    row.ItemIndex = item;
    row.ParamIndex = index;
    row.Address = address;
    row.ItemText = text;
    // The position in pgAll, taken before the row is added. The copy in pgIO or pgNotIO keeps it
    // as the way back.
    row.GroupIndex = ParamProps[pgAll].Rows.Count;
    p->ParamIndex = index;
    p->PropIndex = index + GeneralRowCount;
    // Overwritten with each entry, so a parameter below a selector ends up with the position of
    // its last one.
    p->GroupIndex = row.GroupIndex;
    ParamProps[pgAll].Params.Add(p);
    ParamProps[pgAll].Rows.Add(row);
    TParamProp& g = ParamProps[p->IsIO ? pgIO : pgNotIO];
    g.Params.Add(p);
    g.Rows.Add(row);
}

// A candidate gets one entry, even when it stands below a selector and has several in pgAll.
// Candidates without an entry there are left out.
void TDeviceBase::MakeGroup(int group, const TTList<TMBParamList*>& candidates)
{
    TParamProp& g = ParamProps[group];
    g.Clear();
    const TParamProp& all = ParamProps[pgAll];
    for (TMBParamList* c : candidates) {
        const int i = all.Params.IndexOf(c);
        if (i >= 0) {
            g.Params.Add(c);
            g.Rows.Add(all.Rows.Items[i]);
        }
    }
    // This is how a lone ParamChk2 gets in, which is not part of Params. Its row is made up from
    // the parameter itself, and -1 in ParamIndex and GroupIndex says that there is no entry behind
    // it.
    if (candidates.Count == 1 && g.Params.Count == 0) {
        TMBParamList* c = candidates.Items[0];
        TParamUI row;
        row.ItemIndex = 0;
        row.ParamIndex = -1;
        row.Address = c->Address;
        row.ValueText = c->DefValue.Text;
        row.GroupIndex = -1;
        g.Params.Add(c);
        g.Rows.Add(row);
    }
}

void TDeviceBase::MakeCheckGroup(const TTList<TMBParamList*>& candidates) { MakeGroup(pgCheck, candidates); }

void TDeviceBase::MakeAfterCheckGroup(const TTList<TMBParamList*>& candidates)
{
    MakeGroup(pgAfterCheck, candidates);
}

// ---------------------------------------------------------------- rows of a unit

int TDeviceBase::GetSelectorIndex(int n)
{
    // 0 is the answer for a parameter without a selector as well, so the caller has to look at the
    // entry's ItemIndex to tell the two cases apart.
    if (n < 0 || n >= Params.Count || !Params.Items[n]->FollowsSelector)
        return 0;
    // Walks back to the nearest selector; a category on the way ends the search, since a selector
    // does not reach past it.
    for (int k = n; k >= 0; --k) {
        const TMBParamList* p = Params.Items[k];
        if (p->PropType == ptSelector) {
            const int row = GeneralRowCount + k;
            // The choice is read from the unit's own rows. While those are not made yet, the first
            // item counts as chosen.
            return row < PropValues.Count ? static_cast<int>(PropValues.Items[row]->ItemIndex) : 0;
        }
        if (p->PropType == ptCategory)
            break;
    }
    return 0;
}

// A parameter below a selector has several entries for one row, and the first is returned. Rows
// without a register, such as categories, give -1.
int TDeviceBase::IndexOfParamByProp(int row) const
{
    const TParamProp& all = ParamProps[pgAll];
    for (int i = 0; i < all.Params.Count; ++i)
        if (all.Params.Items[i]->PropIndex == row)
            return i;
    return -1;
}

// Replaces the unit's rows by fresh copies of the templates and reports whether it did. If both
// lists hold the very same row objects, freeing PropValues would delete the templates too, so
// nothing is done; two empty lists count as the same.
bool TDeviceBase::ResetPropValues()
{
    if (PropValues.Count == TemplateProps.Count) {
        bool same = true;
        for (int i = 0; i < PropValues.Count && same; ++i)
            same = PropValues.Items[i] == TemplateProps.Items[i];
        if (same)
            return false;
    }
    FreeRows(PropValues);
    for (TPropValue* t : TemplateProps) {
        auto* r = new TPropValue;
        r->Assign(*t);
        PropValues.Add(r);
    }
    return true;
}

// Removes rows from the end up to and including the last category row. Without a category row the
// whole list is emptied.
void TDeviceBase::DelLastPropGroup()
{
    for (int i = PropValues.Count - 1; i >= 0; --i) {
        TPropValue* r = PropValues.Items[i];
        // Read before the row is deleted, as it decides afterwards whether to stop.
        const bool category = r->Kind == pkCategory;
        delete r;
        PropValues.Delete(i);
        if (category)
            break;
    }
}

void TDeviceBase::SetGeneralTexts(TTList<std::string>* texts)
{
    // The pointer is kept, not a copy, so texts has to outlive its use through LinkInfo. Null
    // takes the link away and leaves the captions as they are.
    LinkInfo = texts;
    if (!texts)
        return;
    for (int i = 0; i < kGeneralRowCount; ++i) {
        // A short language section keeps the built-in captions.
        if (33 + i >= texts->Count)
            break;
        // The captions start at position 33 of the texts: row 0 takes text 33, row 1 text 34 and
        // so on.
        const std::string& t = texts->Items[33 + i];
        if (i < TemplateProps.Count)
            TemplateProps.Items[i]->SetName(t);
        if (PropValues.Count > kGeneralRowCount)
            PropValues.Items[i]->SetName(t);
    }
}

// ---------------------------------------------------------------- script

std::pair<TLuaRunner*, int> TDeviceBase::LuaHeld() const
{
    // Both values are read under one lock, so the runner and the user count belong to the same
    // moment.
    const std::lock_guard<std::mutex> guard(FLuaLock);
    return {LuaRunner, LuaUsers};
}

// Counts the users of the script runner: the library and the runner are made when first needed and
// given up with the last user. The lock is held throughout, so two callers cannot both create or
// free them.
void TDeviceBase::SetLuaDll(bool load)
{
    const std::lock_guard<std::mutex> guard(FLuaLock);
    const char* name = DevInfo ? DevInfo->ProductName.c_str() : "";
    if (load) {
        // Counted even if the library or the runner cannot be had, so a caller has to release its
        // use in that case too.
        ++LuaUsers;
        TRACE_PLACE("TDeviceBase::SetLuaDll", kTraceFile);
        TraceMessage(0, "Lua Load DLL 1 : %p, %s, %d, %p, %p", static_cast<void*>(this), name, 1, LuaDll,
                     static_cast<void*>(LuaRunner));
        if (!LuaDll)
            LuaDll = LoadLuaRunnerFactories((PluginPath + "Vqx_LuaRunner.so").c_str(), FCreateRunner, FDeleteRunner);
        if (LuaRunner && LuaRunner->Broken()) {
            // One of its calls never ended: the old runner stays with that call, unused.
            TRACE_PLACE("TDeviceBase::SetLuaDll", kTraceFile);
            TraceMessage(2, "Lua runner broken, a new one is made : %p, %s", static_cast<void*>(LuaRunner), name);
            FDeleteRunner(LuaRunner);
            LuaRunner = nullptr;
        }
        if (LuaDll && !LuaRunner && FCreateRunner)
            LuaRunner = FCreateRunner();
        TRACE_PLACE("TDeviceBase::SetLuaDll", kTraceFile);
        TraceMessage(0, "Lua Load DLL 2 : %p, %s, %d, %p, %p", static_cast<void*>(this), name, 1, LuaDll,
                     static_cast<void*>(LuaRunner));
        return;
    }
    // Other users remain, so just the count goes down. The last one falls through to the
    // unloading.
    if (LuaUsers > 1) {
        --LuaUsers;
        return;
    }
    LuaUsers = 0;
    if (!LuaRunner || !LuaDll)
        return;
    TRACE_PLACE("TDeviceBase::SetLuaDll", kTraceFile);
    TraceMessage(0, "Lua Unload DLL 1 : %p, %s, %d, %p, %p", static_cast<void*>(this), name, 0, LuaDll,
                 static_cast<void*>(LuaRunner));
    // The runner goes through the library's own delete function, so it has to go while the library
    // is still loaded.
    FDeleteRunner(LuaRunner);
    LuaRunner = nullptr;
    FreeDllHandle(&LuaDll);
    // These point into the library that has just been unloaded and would lead nowhere.
    FCreateRunner = nullptr;
    FDeleteRunner = nullptr;
    TRACE_PLACE("TDeviceBase::SetLuaDll", kTraceFile);
    TraceMessage(0, "Lua Unload DLL 2 : %p, %s, %d, %p, %p", static_cast<void*>(this), name, 0, LuaDll,
                 static_cast<void*>(LuaRunner));
}


// A start keeps its use of the runner until the matching stop, which first tells the runner to end
// and then releases it. Without a runner the result is 0, and the stop is still due.
int TDeviceBase::RunLuaItems(bool start, bool write)
{
    if (!start) {
        if (LuaRunner)
            LuaRunner->ReadItems(0, 0, nullptr);
        SetLuaDll(false);
        return 0;
    }
    // Comes before LuaSource is read, which tells whether the script is the file or the inline
    // text.
    EnsureScriptProbed();
    SetLuaDll(true);
    if (!LuaRunner)
        return 0;
    const bool fromFile = LuaSource == 1;
    const char* text = fromFile ? LuaFile.c_str() : LuaScript.c_str();
    // Reading needs no values from outside, so any callback left from an earlier write is removed.
    LuaRunner->OnValueOf = write ? LuaValueOf : TLuaRunner::TValueOf{};
    // The second argument tells the runner how to take text: 1 for a path, 0 for the script
    // itself.
    return write ? LuaRunner->WriteItems(1, fromFile ? 1 : 0, text) : LuaRunner->ReadItems(1, fromFile ? 1 : 0, text);
}

// A single call with its own use of the runner, released again on every normal way out. A missing
// runner is reported through error with a result of 0.
int TDeviceBase::AskLuaItems(bool write, const std::vector<int64_t>& values, std::string& error)
{
    error.clear();
    SetLuaDll(true);
    // Fetched under the lock; the use taken just before keeps the count from reaching zero while
    // the script runs.
    TLuaRunner* runner = LuaHeld().first;
    int n = 0;
    if (!runner) {
        error = "no script runner";
    } else {
        const bool fromFile = LuaSource == 1;
        const char* text = fromFile ? LuaFile.c_str() : LuaScript.c_str();
        if (write) {
            // The lambda captures nothing and gets the values through data. A position outside
            // them returns false, so the script's request fails instead of reading past the end.
            runner->OnValueOf = TLuaRunner::TValueOf([](void* data, int position, int64_t* value) {
                const auto* vs = static_cast<const std::vector<int64_t>*>(data);
                if (position < 0 || static_cast<size_t>(position) >= vs->size() || !value)
                    return false;
                *value = (*vs)[static_cast<size_t>(position)];
                return true;
            }, const_cast<std::vector<int64_t>*>(&values));
            n = runner->WriteItems(1, fromFile ? 1 : 0, text);
            // The callback points to the caller's vector, which may be gone after this call, so it
            // must not stay set.
            runner->OnValueOf = {};
        } else {
            n = runner->ReadItems(1, fromFile ? 1 : 0, text);
        }
        // The calling thread's own call's error (the runner keeps one a thread).
        if (const char* why = runner->ScriptError())
            error = why;
    }
    SetLuaDll(false);
    return n;
}

int TDeviceBase::SetLuaReadItems(bool start) { return RunLuaItems(start, false); }
int TDeviceBase::SetLuaWriteItems(bool start) { return RunLuaItems(start, true); }

// Switching off gives up one use of the runner; switching on loads nothing by itself.
void TDeviceBase::SetLuaEnable(bool enable)
{
    LuaEnable = enable;
    if (!enable)
        SetLuaDll(false);
}

void TDeviceBase::EditLuaScript(bool)
{
    if (!EditLuaScriptText)
        return;
    // A script file has priority over the inline script, which is offered only when no file is
    // linked. A linked file that is missing opens nothing and does not fall back to the inline
    // text.
    if (LuaFile.empty()) {
        if (!LuaScript.empty())
            EditLuaScriptText(LuaScript.c_str());
        return;
    }
    if (!FileExists(LuaFile))
        return;
    std::string text, why;
    if (!ReadScriptText(LuaFile, text, why)) {
        TRACE_PLACE("TDeviceBase::EditLuaScript", kTraceFile);
        TraceMessage(2, "%s", why.c_str());
        return;
    }
    EditLuaScriptText(text.c_str());
}

}  // namespace mbdev
