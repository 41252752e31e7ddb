/*
 * Reads the translated texts from the XML files in the lang folder, keeps one language loaded as
 * string tables looked up by position, and can dump them as CSV. Construction only lists the
 * readable files and reads the configured language name; the tables stay empty until LoadLocal
 * succeeds. The setting holds a display name, so IndexOfLanguage turns it into the index LoadLocal
 * takes. DevicePin and RUI are handles into FDocument, which must therefore outlive every use of
 * them.
 */
#include "ClsLocals.h"

#include "IniFile.h"
#include "LegacyText.h"
#include "ProgramFolder.h"
#include "SaveWhole.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vqx::app {

namespace {

// Indexed by TLocalTable, so the order must follow that enum. Each string is also the XML element
// looked up under the root and a heading in the export; changing one stops existing files from
// filling that table.
const char* const kTableNames[ltCount] = {"Main",     "Project", "MySystem", "SupportDevice", "IOList",
                                          "Message",  "RunUI",   "Property", "DAQList",       "ProjectList",
                                          "AddUnit",  "Interface", "Schedule"};

// Order in which the sections are read and exported.
const TLocalTable kLoadOrder[] = {ltMain,     ltProject, ltMySystem,    ltSupportDevice, ltIOList, ltDAQList,
                                  ltRunUI,    ltMessage, ltProperty,    ltProjectList,   ltAddUnit, ltInterface};

std::string ToLower(std::string s)
{
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can give for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

pugi::xml_node Section(const pugi::xml_document& doc, const char* name)
{
    // A missing section yields a null node, whose children() is empty, so its table simply ends up
    // empty.
    return doc.document_element().child(name);
}

}  // namespace

const char* LocalTableName(TLocalTable table)
{
    return table >= 0 && table < ltCount ? kTableNames[table] : "";
}

TClsLocals::TClsLocals(const std::string& programFolder)
{
    const std::string folder = programFolder.empty() ? ProgramFolder() : programFolder;
    // The folder must end in a separator, since names are appended directly: "/opt/x/" gives
    // "/opt/x/lang/". Both paths must be set before the two calls below, which read them.
    LanguageFolder = folder + "lang/";
    ConfigPath = folder + "config.ini";
    LanguageName = GetLanguage();
    GetLocalFiles();
}

std::string TClsLocals::GetLanguage() const
{
    return TIniFile(ConfigPath).ReadString("Config", "Language", "eng");
}

bool TClsLocals::SetLanguage(const std::string& name)
{
    TIniFile ini(ConfigPath);
    return ini.WriteString("Config", "Language", name);
}

bool TClsLocals::ParseFile(const std::string& path, pugi::xml_document& doc, std::string& error) const
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = path + ": cannot be opened";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();

    // Files written by older tools carry a legacy code page: pugixml reads only the Unicode ones.
    const std::string enc = XmlDeclaredEncoding(bytes);
    pugi::xml_encoding parseAs = pugi::encoding_auto;
    if (!IsUnicodeEncoding(enc)) {
        std::string converted;
        if (!LegacyToUtf8(bytes, enc, converted)) {
            error = path + ": cannot convert from " + enc;
            return false;
        }
        bytes.swap(converted);
        // The bytes are UTF-8 now, so the encoding is forced instead of being detected from the
        // old declaration.
        parseAs = pugi::encoding_utf8;
    }
    const pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, parseAs);
    if (!r) {
        error = path + ": " + r.description() + " at offset " + std::to_string(r.offset);
        return false;
    }
    if (!doc.document_element()) {
        error = path + ": no root element";
        return false;
    }
    return true;
}

void TClsLocals::GetLocalFiles()
{
    Files.Clear();
    Problems.Clear();
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(LanguageFolder, ec)) {
        const std::string name = e.path().filename().string();
        // The size test keeps substr in range and drops a file named just ".lang"; "DE.LANG"
        // passes because the ending is lowercased.
        if (e.is_regular_file(ec) && name.size() > 5 && ToLower(name.substr(name.size() - 5)) == ".lang")
            names.push_back(name);
    }
    // A stable order, so the menu does not change between runs.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        pugi::xml_document doc;
        std::string error;
        // A file that cannot be parsed is reported in Problems and left out, without hiding the
        // other languages.
        if (!ParseFile(LanguageFolder + name, doc, error)) {
            Problems.Add(error);
            continue;
        }
        Files.Add(TLocalFile{name, doc.document_element().child("local").text().get()});
    }
}

int TClsLocals::IndexOfLanguage(const std::string& displayName) const
{
    // The match is exact, including case; when two files share a display name, the first in file
    // name order wins.
    for (int i = 0; i < Files.Count; ++i)
        if (Files.Items[i].DisplayName == displayName)
            return i;
    return -1;
}

bool TClsLocals::LoadLocal(int index)
{
    const TLocalFile entry = Files[index];  // an index outside the list raises the list's fault
    pugi::xml_document doc;
    std::string error;
    // Parsing goes into a local document, so a failure leaves the previous language and its tables
    // untouched.
    if (!ParseFile(LanguageFolder + entry.FileName, doc, error)) {
        LastError = error;
        return false;
    }
    LanguageName = entry.DisplayName;
    SetLanguage(LanguageName);

    // Replacing the document invalidates the old DevicePin and RUI handles until they are looked
    // up again below.
    FDocument.reset(doc);
    for (TLocalTable t : kLoadOrder) {
        FTables[t].Clear();
        for (pugi::xml_node n : Section(FDocument, kTableNames[t]).children())
            if (n.type() == pugi::node_element)
                FTables[t].Add(n.text().get());
    }
    DevicePin = Section(FDocument, "DevicePin");
    RUI = Section(FDocument, "RUI");
    // Schedule is not in kLoadOrder, so it is filled separately here.
    FTables[ltSchedule].Clear();
    for (pugi::xml_node n : Section(FDocument, "Schedule").children())
        if (n.type() == pugi::node_element)
            FTables[ltSchedule].Add(n.text().get());
    FLoaded = true;
    LastError.clear();
    return true;
}

std::string TClsLocals::Text(TLocalTable table, int index, const std::string& builtIn) const
{
    if (table < 0 || table >= ltCount)
        return builtIn;
    const TTList<std::string>& t = FTables[table];
    // Only a missing position falls back to builtIn: with 3 entries, index 3 does, but an entry
    // that is present and empty returns empty.
    if (index < 0 || index >= t.Count)
        return builtIn;
    return t.Items[index];
}

bool TClsLocals::ExportCSV(const std::string& path) const
{
    std::string text;
    auto line = [&text](const std::string& s) {
        text += s;
        text += "\r\n";
    };
    auto entries = [&line](const TTList<std::string>& t) {
        for (int i = 0; i < t.Count; ++i)
            line(std::to_string(i) + "," + t.Items[i]);
    };
    for (TLocalTable t : kLoadOrder) {
        // Interface is written after the loop without a trailing blank line, because each plug-in
        // block below begins with its own.
        if (t == ltInterface)
            continue;
        line(kTableNames[t]);
        entries(FTables[t]);
        line("");
    }
    line(kTableNames[ltInterface]);
    entries(FTables[ltInterface]);

    auto pluginSection = [&line](pugi::xml_node section, const char* prefix) {
        for (pugi::xml_node child : section.children()) {
            if (child.type() != pugi::node_element)
                continue;
            line("");
            // A child element Foo of DevicePin gets the heading "DevicePin-Foo", and its entries
            // are numbered from 0 again.
            line(std::string(prefix) + "-" + child.name());
            int i = 0;
            for (pugi::xml_node e : child.children())
                if (e.type() == pugi::node_element)
                    line(std::to_string(i++) + "," + e.text().get());
        }
    };
    pluginSection(DevicePin, "DevicePin");
    pluginSection(RUI, "RUI");
    pluginSection(Section(FDocument, "Quorvane"), "Quorvane");
    return SaveWholeFile(path, text);
}

}  // namespace vqx::app
