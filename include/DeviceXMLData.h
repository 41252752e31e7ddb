#pragma once
// The header of one device description file (".dev") as the host reads it for its catalogue,
// and the record that the add-device and add-unit commands carry to device plug-ins.
#include "Closure.h"
#include "PropValue.h"
#include "TTList.h"

#include <pugixml.hpp>

#include <string>

class TDeviceXMLData {
public:
    // Shows a load error to the operator (the host sets a message box; unset: nothing shown).
    using TErrorBox = TClosure<void(const std::string& text)>;

    explicit TDeviceXMLData(void* owner = nullptr);
    virtual ~TDeviceXMLData();
    TDeviceXMLData(const TDeviceXMLData&) = delete;
    TDeviceXMLData& operator=(const TDeviceXMLData&) = delete;

    // Reads the header of the file. False when the file cannot be read as XML (the error is
    // shown and traced, LastError says why); true also when the description block is empty.
    bool Load(const std::string& path);
    // Reads one description block (the values, the icon, the supported list and the rows).
    bool LoadVersion(const std::string& path, pugi::xml_node block);
    // Builds the eleven read-only header rows.
    void MakePropertyList();
    // Row i takes entry i + 1 of the table (the "Property" texts).
    void SetLocalText(const TTList<std::string>& table);

    // File name without folder.
    std::string FileName() const;

    void* Owner = nullptr;
    std::string Path;
    std::string Descript, CreateDate, FileCreation, ModifyDate, Modify, Revision;
    std::string Vendor, ProductName, MajorRev, MinorRev;
    int MaxAddress = 1;
    int MaxDevice = 1;
    int VirtualDevice = 0;
    int IsDevXML = 0;
    int OnlyDev = 0;
    int ManualModelCheck = 0;
    int StartAddress = 0;
    std::string Icon;  // Base64 text of a bitmap file
    std::string PreDef;
    TPropList PropList;  // owned rows
    // Plug-in type chains, outermost first; each chain ends with -1.
    TTList<int> Supported;
    std::string LastError;

    // Module-wide error display used by Load.
    static TErrorBox ErrorBox;

private:
    void ClearRows();
};

// Integer text of a description: decimal, blanks around it allowed; anything else gives def.
int DescriptionInt(const char* text, int def);

// Appends the type ids of one "Supported" chain ("2;0" means a master on a serial port), a piece
// that is no number as -1, then -1 to end the chain.
void AppendSupportedChain(const std::string& text, TTList<int>& chains);

// Largest description file read: far above any real one (with the largest inline script, even
// in a two-byte encoding). A larger file is refused by its size before any of it is read.
inline constexpr unsigned long long kMaxDescriptionBytes = 16ull << 20;

// Reads a description file into doc, a legacy-encoded file converted to UTF-8 first, so that
// the catalogue and the device plug-ins see the same texts. A file that cannot be opened answers
// status_file_not_found or status_io_error; bytes invalid in the declared encoding answer
// status_bad_pi. A file that is no regular file or is larger than kMaxDescriptionBytes answers
// status_io_error, and why (when given) says so; why is left empty for the other failures.
pugi::xml_parse_result LoadDescriptionDocument(const std::string& path, pugi::xml_document& doc,
                                               std::string* why = nullptr);
