/*
 * Stores a parameter set as an XML tree and reads it back into entries the caller already holds.
 * Saving walks the entries in order and writes each one's numbers, nesting a grouped entry's
 * members one level deeper. Loading takes the same walk and matches purely by position, so the
 * file and the entry list must have the same order. Text conversion throws on bad input, and the
 * loader turns that into a false return.
 */
#include "ParamFile.h"

#include "XmlSaveWhole.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace mbdev {

namespace {

constexpr const char* kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";

void AddValue(pugi::xml_node prop, const TParamValue& v)
{
    prop.append_child("Index").text().set(static_cast<long long>(v.Value));
    prop.append_child("SimpleDot").text().set(v.Simple ? 1 : 0);
    prop.append_child("Dec").text().set(v.Decimals);
}

struct TLoadError {
    std::string Text;
};

// Empty text is refused first, because strtoll would turn it into 0 without complaint.
int64_t Number(pugi::xml_node parent, const char* name, int64_t lo, int64_t hi)
{
    const pugi::xml_node n = parent.child(name);
    const char* text = n.child_value();
    if (!n || !*text)
        throw TLoadError{std::string("missing ") + name};
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // A leftover character means trailing text, as in "12x". The bounds then apply: 2147483648
    // passes for Index but fails for Dec.
    if (errno || *end || v < lo || v > hi)
        throw TLoadError{std::string("'") + text + "' is not a valid " + name};
    return v;
}

int32_t Int32(pugi::xml_node parent, const char* name)
{
    return static_cast<int32_t>(Number(parent, name, INT32_MIN, INT32_MAX));
}

// Fields are assigned as they are parsed, so a bad Index leaves the new SimpleDot and Dec in
// place.
void ReadValue(pugi::xml_node prop, TParamValue& v)
{
    v.ActionState = 1;
    v.Simple = Int32(prop, "SimpleDot") != 0 ? 1 : 0;
    v.Decimals = Int32(prop, "Dec");
    // The writer stores the whole 64-bit value; so does the reader.
    v.Value = Number(prop, "Index", INT64_MIN, INT64_MAX);
    v.ReadValue = v.Value;
}

}  // namespace

bool SaveParamFile(const std::string& path, const TTList<TParamValues*>& entries, const TParamFileHead& head,
                   std::string* error)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Veltrisan");
    root.append_attribute("xmlns") = kSchemaInstanceNs;
    pugi::xml_node device = root.append_child("Device");
    device.append_child("Vendor");
    device.append_child("Name");
    device.append_child("ModelName").text().set(head.ModelName.c_str());
    device.append_child("DAQRepeatInterval").text().set(head.RepeatInterval);
    device.append_child("FrameInterval").text().set(head.FrameTime);
    pugi::xml_node property = root.append_child("Property");
    for (const TParamValues* e : entries) {
        pugi::xml_node prop = property.append_child("Prop");
        prop.append_child("grouped").text().set(e->Grouped ? 1 : 0);
        // A grouped entry's own value is not written, only its members.
        if (!e->Grouped) {
            AddValue(prop, e->Value);
            continue;
        }
        pugi::xml_node group = prop.append_child("Group");
        for (const TParamValue* m : e->Members)
            AddValue(group.append_child("Prop"), *m);
    }
    return vqx::SaveXmlWhole(doc, path, error);
}

bool LoadParamFile(const std::string& path, TTList<TParamValues*>& entries, TParamFileHead& head, std::string* error)
{
    std::error_code ec;
    // This return leaves error untouched, unlike the failures below.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (!parsed) {
        if (error)
            *error = parsed.description();
        return false;
    }
    // The root's name is not checked. A missing Device yields a null node, which Number reports as
    // a missing DAQRepeatInterval.
    const pugi::xml_node root = doc.document_element();
    try {
        const pugi::xml_node device = root.child("Device");
        head.RepeatInterval = Int32(device, "DAQRepeatInterval");
        head.FrameTime = Int32(device, "FrameInterval");
        int i = 0;
        // With fewer Props than entries, the remaining entries keep their values and the load
        // still succeeds.
        for (pugi::xml_node prop : root.child("Property").children("Prop")) {
            if (i >= entries.Count)
                throw TLoadError{"more parameters in the file than the description has"};
            TParamValues* e = entries.Items[i++];
            e->Value.ActionState = 1;
            // The flag in the file, not the entry's Grouped, picks the branch.
            if (Int32(prop, "grouped")) {
                int j = 0;
                for (pugi::xml_node m : prop.child("Group").children("Prop")) {
                    if (j >= e->Members.Count)
                        throw TLoadError{"more members in the file than the parameter has"};
                    ReadValue(m, *e->Members.Items[j++]);
                }
            } else {
                ReadValue(prop, e->Value);
            }
        }
    } catch (const TLoadError& x) {
        if (error)
            *error = x.Text;
        return false;
    }
    return true;
}

}  // namespace mbdev
