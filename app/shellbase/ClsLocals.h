#pragma once
// Language tables of the main program: the texts of one ".lang" file by section and index, the
// plug-in sections kept as XML nodes, and the chosen language in "config.ini".
#include "TTList.h"

#include <pugixml.hpp>

#include <string>

namespace vqx::app {

// Table sections, in the order the object keeps them.
enum TLocalTable : int {
    ltMain,
    ltProject,
    ltMySystem,
    ltSupportDevice,
    ltIOList,
    ltMessage,
    ltRunUI,
    ltProperty,
    ltDAQList,
    ltProjectList,
    ltAddUnit,
    ltInterface,
    ltSchedule,
    ltCount
};

// Element name of a table section ("Main", "Project", ...).
const char* LocalTableName(TLocalTable table);

struct TLocalFile {
    std::string FileName;     // without folder
    std::string DisplayName;  // the file's "local" element
};

class TClsLocals {
public:
    // programFolder ends with "/"; empty: the running program's folder.
    explicit TClsLocals(const std::string& programFolder = {});

    // "Language" of section "Config" of "config.ini"; "eng" when missing.
    std::string GetLanguage() const;
    bool SetLanguage(const std::string& name);

    // Rebuilds the file list. A file that is not well-formed is left out and named in Problems.
    void GetLocalFiles();
    // Loads entry index of the file list into the tables and records the choice. A file that
    // cannot be read keeps the tables as they were and answers false (LastError says why).
    bool LoadLocal(int index);
    // Index of the language with this display name in the file list, or -1.
    int IndexOfLanguage(const std::string& displayName) const;

    // Writes the texts for translators whole over the file; false, the old file kept, when it
    // cannot be written.
    bool ExportCSV(const std::string& path) const;

    const TTList<std::string>& Table(TLocalTable table) const { return FTables[table]; }
    // Entry index of a table, or builtIn when the loaded file lacks the section or the entry.
    std::string Text(TLocalTable table, int index, const std::string& builtIn) const;
    bool IsLoaded() const { return FLoaded; }
    // A top-level section of the loaded file ("Quorvane", ...); empty before a load or when absent.
    pugi::xml_node LoadedSection(const char* name) const { return FDocument.document_element().child(name); }

    pugi::xml_node DevicePin;  // "DevicePin" section of the loaded file (empty before a load)
    pugi::xml_node RUI;        // "RUI" section
    std::string LanguageName;
    std::string LanguageFolder;
    std::string ConfigPath;
    TTList<TLocalFile> Files;
    TTList<std::string> Problems;  // one sentence per language file that could not be read
    std::string LastError;

private:
    bool ParseFile(const std::string& path, pugi::xml_document& doc, std::string& error) const;

    pugi::xml_document FDocument;
    TTList<std::string> FTables[ltCount];
    bool FLoaded = false;
};

}  // namespace vqx::app
