#pragma once
// INI file that keeps the order of sections and keys as read and as first written. Every line the
// program does not change (comments, blank lines, repeated keys, spacing) is written back as read.
// Section and key names compare without case, as the files' other readers expect; a key given
// twice in a section reads as its last value, and a write changes that last line.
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

    // Writes go to the file at once, whole or not at all; false when the file cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    // Several keys of one section in one write of the file.
    bool WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);

    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // keys in file order
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;
    // Every key line of the section in file order, a repeated key once per line.
    std::vector<std::pair<std::string, std::string>> ReadSectionLines(const std::string& section) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    bool EraseSection(const std::string& section);
    bool DeleteKey(const std::string& section, const std::string& key);

    // Re-reads the file (missing file: empty).
    void Reload();
    bool UpdateFile() const;

private:
    struct Key {
        std::string name, value;
        size_t line;  // the line that gives the value (the last one of a repeated key)
        std::vector<size_t> lines;  // every line of the key
    };
    struct Section {
        std::string name;
        std::vector<size_t> lines;  // its header lines and the lines under them
        std::vector<Key> keys;
    };
    const Section* FindSection(const std::string& name) const;
    Section* FindSection(const std::string& name);
    static const Key* FindKey(const Section& s, const std::string& key);
    // Rebuilds the sections from the lines.
    void Parse();
    // Key and value of a "key=value" line; false for headers, comments and other lines.
    static bool SplitKeyLine(const std::string& line, std::string& key, std::string& value);
    void RemoveLines(std::vector<size_t> lines);
    // Sets the key's value in the lines, without writing the file.
    void SetValue(const std::string& section, const std::string& key, const std::string& value);

    std::string m_path;
    std::vector<std::string> m_lines;  // as read, without line ends
    bool m_bom = false;
    bool m_crlf = false;
    std::vector<Section> m_sections;
};

}  // namespace vqx
