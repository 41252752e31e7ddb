/*
 * Reads an XML device description into the fields of a TDeviceXMLData and builds the header rows
 * for a property panel from them. Load has LoadDescriptionDocument fetch, size-check, decode and
 * parse the file, picks one block of the tree and hands it to LoadVersion, which fills the fields
 * and then calls MakePropertyList. SetLocalText renames the rows by position, so it has to run
 * after a load, and again after each rebuild. Failures end up as text in LastError.
 */
#include "DeviceXMLData.h"

#include "BoundedFile.h"
#include "LegacyText.h"
#include "Tracedaq.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// One handler shared by all instances; it is called with the text just stored in LastError.
TDeviceXMLData::TErrorBox TDeviceXMLData::ErrorBox;

namespace {

constexpr const char* kTraceFile = "_HPinDevice";

std::string ChildText(pugi::xml_node parent, const char* name)
{
    return parent.child(name).text().get();
}

// The rows of the header in the order the property panel shows them.
struct THeaderRow {
    int Kind;
    const char* Name;
    // A pointer to member, so one constant table serves every instance; MakePropertyList resolves
    // it against its own object.
    std::string TDeviceXMLData::*Value;  // null: no value
};

// Order matters beyond display: SetLocalText matches names to rows by index, so inserting or
// moving a row here shifts the translations of those after it.
const THeaderRow kHeaderRows[] = {
    {pkCategory, "File", nullptr},
    {pkStatic, "Description", &TDeviceXMLData::Descript},
    {pkStatic, "Create Date", &TDeviceXMLData::CreateDate},
    {pkStatic, "Modify Date", &TDeviceXMLData::ModifyDate},
    {pkStatic, "Creation", nullptr},  // always shown empty
    {pkStatic, "Revision", &TDeviceXMLData::Revision},
    {pkCategory, "Version", nullptr},
    {pkStatic, "Vendor", &TDeviceXMLData::Vendor},
    {pkStatic, "Product Name", &TDeviceXMLData::ProductName},
    {pkStatic, "Major Revision", &TDeviceXMLData::MajorRev},
    {pkStatic, "Minor Revision", &TDeviceXMLData::MinorRev},
};

}  // namespace

// Accepts a whole decimal number with optional blanks around it and gives def for anything else: "
// 12 " yields 12, while "12a", "" and a null pointer yield def.
int DescriptionInt(const char* text, int def)
{
    if (!text)
        return def;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    if (!*text)
        return def;
    // strtol sets errno only on overflow and never clears it, so an older ERANGE would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The INT_MIN and INT_MAX tests matter where long is wider than int; where both have the same
    // width, ERANGE catches the overflow.
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return def;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    return *end ? def : static_cast<int>(v);
}

// The document is reset first, so a file that can't be read leaves it empty, not holding an
// earlier tree. The optional why is filled only for refusals that a pugixml status can't express;
// otherwise it stays empty and the caller uses the status description.
pugi::xml_parse_result LoadDescriptionDocument(const std::string& path, pugi::xml_document& doc, std::string* why)
{
    pugi::xml_parse_result res;
    doc.reset();
    if (why)
        why->clear();
    const auto refuse = [&](const std::string& reason) {
        if (why)
            *why = reason;
        res.status = pugi::status_io_error;
        return res;
    };
    std::string bytes;
    const vqx::TBoundedFileRead read = vqx::ReadRegularFileBounded(path, kMaxDescriptionBytes, bytes);
    switch (read.Fault) {
    case vqx::TBoundedFileRead::None:
        break;
    case vqx::TBoundedFileRead::NotOpened:
        // ENOTDIR means a leading part of the path is not a directory, so the file counts as
        // missing too.
        res.status = read.Error == ENOENT || read.Error == ENOTDIR ? pugi::status_file_not_found
                                                                   : pugi::status_io_error;
        return res;
    case vqx::TBoundedFileRead::ReadFailed:
        res.status = pugi::status_io_error;
        return res;
    case vqx::TBoundedFileRead::NotRegular:
        return refuse("the description file is not a regular file");
    case vqx::TBoundedFileRead::TooLarge:
        return refuse("the description file is " + std::to_string(read.Size) + " bytes, more than the " +
                      std::to_string(kMaxDescriptionBytes) + " a description may have");
    case vqx::TBoundedFileRead::NoMemory:
        res.status = pugi::status_out_of_memory;
        return res;
    }
    const std::string enc = vqx::XmlDeclaredEncoding(bytes);
    // Unicode input goes to the parser unchanged, which detects the exact encoding itself.
    // load_buffer makes its own copy, so the local strings may go away on return.
    if (vqx::IsUnicodeEncoding(enc))
        return doc.load_buffer(bytes.data(), bytes.size());
    std::string utf8;
    if (!vqx::LegacyToUtf8(bytes, enc, utf8)) {
        res.status = pugi::status_bad_pi;
        return res;
    }
    // The declaration still names the legacy encoding; the parser is told what the bytes are now.
    return doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
}

TDeviceXMLData::TDeviceXMLData(void* owner) : Owner(owner) {}

TDeviceXMLData::~TDeviceXMLData() { ClearRows(); }

// PropList holds raw pointers that this object owns; the rows are deleted before the list is
// emptied, so no dangling entries remain.
void TDeviceXMLData::ClearRows()
{
    for (TPropValue* r : PropList)
        delete r;
    PropList.Clear();
}

std::string TDeviceXMLData::FileName() const
{
    // Both separators are recognised on every platform: "C:\dev\a.xml" gives "a.xml", and a path
    // without a separator is returned whole.
    const auto slash = Path.find_last_of("/\\");
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

bool TDeviceXMLData::Load(const std::string& path)
{
    LastError.clear();
    pugi::xml_document doc;
    std::string why;
    const pugi::xml_parse_result res = LoadDescriptionDocument(path, doc, &why);
    if (!res) {
        LastError = path + ": " + (why.empty() ? std::string(res.description()) : why);
        // An offset only helps when content was parsed, so it is left out when the file was
        // missing, unreadable or refused.
        if (res.status != pugi::status_file_not_found && res.status != pugi::status_io_error)
            LastError += " (offset " + std::to_string(res.offset) + ")";
        Path = path;
        ErrorBox(LastError);
        TRACE_PLACE("TDeviceXMLData::Load", kTraceFile);
        TraceMessage(2, "XML Load Error 1");
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    pugi::xml_node block;
    if (const pugi::xml_node version = root.child("Version"))
        block = version.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; });
    else
        block = root.child("Params");
    LoadVersion(path, block);
    return true;
}

// Missing elements need no checks: pugixml returns null nodes whose text is "", so strings become
// empty and numbers take the default passed to DescriptionInt.
bool TDeviceXMLData::LoadVersion(const std::string& path, pugi::xml_node block)
{
    try {
        Path = path;
        const pugi::xml_node file = block.child("File");
        Descript = ChildText(file, "Descript");
        CreateDate = ChildText(file, "CreateDate");
        FileCreation = ChildText(file, "FileCreation");
        ModifyDate = ChildText(file, "ModifyDate");
        Modify = ChildText(file, "Modify");
        Revision = ChildText(file, "Revision");

        const pugi::xml_node dev = block.child("Device");
        Vendor = ChildText(dev, "Vendor");
        ProductName = ChildText(dev, "ProductName");
        MajorRev = ChildText(dev, "MajorRev");
        MinorRev = ChildText(dev, "MinorRev");
        MaxAddress = DescriptionInt(dev.child("MaxAddress").text().get(), 1);
        MaxDevice = DescriptionInt(dev.child("MaxDevice").text().get(), 1);
        VirtualDevice = DescriptionInt(dev.child("VirtualDevice").text().get(), 0);
        IsDevXML = DescriptionInt(dev.child("IsDevXML").text().get(), 0);
        OnlyDev = DescriptionInt(dev.child("OnlyDev").text().get(), 0);
        PreDef = ChildText(dev, "PreDef");
        ManualModelCheck = DescriptionInt(dev.child("ManualModelCheck").text().get(), 0);
        StartAddress = DescriptionInt(dev.child("StartAddress").text().get(), 0);

        const pugi::xml_node icon = block.child("ICON");
        if (icon.first_child())
            Icon = icon.first_child().value();

        // Cleared first because AppendSupportedChain only appends. Each child element adds its own
        // run of numbers, closed by -1.
        Supported.Clear();
        for (pugi::xml_node chain : dev.child("Supported").children()) {
            if (chain.type() != pugi::node_element)
                continue;
            AppendSupportedChain(chain.text().get(), Supported);
        }
        if (block)
            MakePropertyList();
        return true;
    } catch (const std::exception& e) {
        LastError = path + ": " + e.what();
        ErrorBox(LastError);
        TRACE_PLACE("TDeviceXMLData::LoadVersion", kTraceFile);
        TraceMessage(2, "XML Load Error 1");
        return false;
    } catch (...) {
        LastError = path + ": unknown failure";
        TRACE_PLACE("TDeviceXMLData::LoadVersion", kTraceFile);
        TraceMessage(2, "XML Load Error 2");
        return false;
    }
}

void TDeviceXMLData::MakePropertyList()
{
    ClearRows();
    for (const THeaderRow& h : kHeaderRows) {
        auto* row = new TPropValue(h.Kind, 0, h.Name, h.Value ? std::string_view(this->*h.Value) : std::string_view());
        if (h.Kind == pkCategory)
            row->Expanded = true;
        PropList.Add(row);
    }
}

// Entry 0 of the table is skipped: row i takes entry i + 1. A table of 4 entries renames rows 0 to
// 2, and the remaining rows keep their names.
void TDeviceXMLData::SetLocalText(const TTList<std::string>& table)
{
    for (int i = 0; i < PropList.Count && i + 1 < table.Count; ++i)
        PropList.Items[i]->SetName(table.Items[i + 1]);
}

// Splits on semicolons and closes the run with -1: "3;5" appends 3, 5, -1, and so does "3;5;",
// since nothing follows the last semicolon. Empty text appends just -1.
void AppendSupportedChain(const std::string& text, TTList<int>& chains)
{
    size_t from = 0;
    while (from < text.size()) {
        const size_t semi = text.find(';', from);
        const std::string part = text.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        chains.Add(DescriptionInt(part.c_str(), -1));
        if (semi == std::string::npos)
            break;
        from = semi + 1;
    }
    chains.Add(-1);
}
