#pragma once
// INI file that keeps the order of sections and keys as read and as first written.
// Section and key names compare without case, as the files' other readers expect.
#include <string>
#include <utility>
#include <vector>

namespace vqx {

class TIniFile {
public:
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return m_path; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal or "0x"/"$" hexadecimal; anything else (or out of range) gives def.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Writes go to the file at once; false when the file cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);

    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // keys in file order
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    bool EraseSection(const std::string& section);
    bool DeleteKey(const std::string& section, const std::string& key);

    // Re-reads the file (missing file: empty).
    void Reload();
    bool UpdateFile() const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const Section* FindSection(const std::string& name) const;
    Section* FindSection(const std::string& name);

    std::string m_path;
    std::vector<Section> m_sections;
};

}  // namespace vqx
