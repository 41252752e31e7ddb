/*
 * Keeps an INI file as a list of text lines and derives from it an index of sections and keys that
 * refers to those lines by number. Reads are answered from the index. Edits change the lines, and
 * Parse then rebuilds the whole index, because an insertion or removal shifts the numbers;
 * UpdateFile joins the lines and hands the text to SaveWholeFile. Pointers from FindSection and
 * FindKey point into the index, so they are good only until the next Parse.
 */
#include "IniFile.h"

#include "SaveWhole.h"

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace vqx {

namespace {

bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

}  // namespace

TIniFile::TIniFile(std::string path) : m_path(std::move(path)) { Reload(); }

void TIniFile::Reload()
{
    m_lines.clear();
    m_bom = m_crlf = false;
    std::ifstream in(m_path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        // The first line alone decides the BOM and the line ending that UpdateFile later gives to
        // every line. The BOM has to come off here, or a header on that line would not start with
        // '['.
        if (m_lines.empty()) {
            if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                m_bom = true;
                line.erase(0, 3);
            }
            m_crlf = !line.empty() && line.back() == '\r';
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
    Parse();
}

void TIniFile::Parse()
{
    m_sections.clear();
    Section* current = nullptr;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const std::string t = Trim(m_lines[i]);
        // A lone "[" fails the test of the last character, so t has at least two characters here
        // and size() - 2 cannot wrap.
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            const std::string name = Trim(t.substr(1, t.size() - 2));
            // A header seen before reopens its section, so the lines of one section need not be
            // contiguous.
            current = FindSection(name);
            if (!current) {
                m_sections.push_back({name, {}, {}});
                current = &m_sections.back();
            }
            current->lines.push_back(i);
            continue;
        }
        // Lines above the first header stay in m_lines and are written back, but no read finds
        // them.
        if (!current)
            continue;
        // Comments and blank lines are recorded too, so that EraseSection takes them out with the
        // section.
        current->lines.push_back(i);
        std::string key, value;
        if (!SplitKeyLine(t, key, value))
            continue;
        Key* found = nullptr;
        for (auto& k : current->keys)
            if (SameName(k.name, key))
                found = &k;
        if (!found) {
            current->keys.push_back({key, value, i, {}});
            found = &current->keys.back();
        }
        // The last value wins, while the name keeps its first spelling and the key its first place
        // in the order.
        found->value = value;
        found->line = i;
        found->lines.push_back(i);
    }
}

bool TIniFile::SplitKeyLine(const std::string& line, std::string& key, std::string& value)
{
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || (t.front() == '[' && t.back() == ']'))
        return false;
    // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    const size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

const TIniFile::Section* TIniFile::FindSection(const std::string& name) const
{
    for (const auto& s : m_sections)
        if (SameName(s.name, name))
            return &s;
    return nullptr;
}

TIniFile::Section* TIniFile::FindSection(const std::string& name)
{
    return const_cast<Section*>(static_cast<const TIniFile*>(this)->FindSection(name));
}

const TIniFile::Key* TIniFile::FindKey(const Section& s, const std::string& key)
{
    for (const auto& k : s.keys)
        if (SameName(k.name, key))
            return &k;
    return nullptr;
}

void TIniFile::RemoveLines(std::vector<size_t> lines)
{
    std::sort(lines.begin(), lines.end());
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*it));
    Parse();
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    if (const Section* s = FindSection(section))
        if (const Key* k = FindKey(*s, key))
            return k->value;
    return def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    const std::string v = Trim(ReadString(section, key, ""));
    if (v.empty())
        return def;
    const char* p = v.c_str();
    int base = 10;
    bool neg = false;
    if (*p == '-' || *p == '+') {
        neg = *p == '-';
        ++p;
    }
    if (*p == '$') {
        base = 16;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // strtoll would itself accept another sign or a leading space, so "--5" and "$ 1F" are turned
    // away here, as is a prefix with no digits.
    if (!*p || *p == '-' || *p == '+' || *p == ' ')
        return def;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(p, &end, base);
    // The magnitude is parsed without its sign, so a negative number may reach INT_MAX + 1:
    // "-2147483648" is read, "2147483648" gives def. A leftover character, as in "12px", also
    // gives def.
    if (errno || *end || n > static_cast<long long>(INT_MAX) + (neg ? 1 : 0))
        return def;
    return static_cast<int>(neg ? -n : n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    // Words such as "true" are not numbers and give def; any number but 0 is true.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // The change is made in memory first and stays there, visible to reads, even when the save
    // fails.
    SetValue(section, key, value);
    return UpdateFile();
}

bool TIniFile::WriteStrings(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values)
        SetValue(section, key, value);
    return UpdateFile();
}

void TIniFile::SetValue(const std::string& section, const std::string& key, const std::string& value)
{
    const Section* s = FindSection(section);
    if (!s) {
        if (!m_lines.empty() && !Trim(m_lines.back()).empty())
            m_lines.emplace_back();
        m_lines.push_back("[" + section + "]");
        m_lines.push_back(key + "=" + value);
    } else if (const Key* k = FindKey(*s, key)) {
        // The key as the file spells it; only the value changes.
        const std::string& old = m_lines[k->line];
        // Keeps everything left of the first '=', indentation included: "Speed = 5" set to 7
        // becomes "Speed =7".
        m_lines[k->line] = old.substr(0, old.find('=')) + "=" + value;
    } else {
        // After the section's last key (or its header), before the blank lines that part it.
        size_t at = s->lines.front();
        for (const auto& other : s->keys)
            at = std::max(at, other.lines.back());
        // A section without keys may still hold comments; the new key goes below them.
        if (s->keys.empty())
            for (size_t i : s->lines)
                if (!Trim(m_lines[i]).empty())
                    at = std::max(at, i);
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at + 1), key + "=" + value);
    }
    // Must run after each change, so that the next SetValue of WriteStrings finds a section or key
    // just added.
    Parse();
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    return WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> TIniFile::ReadSections() const
{
    std::vector<std::string> out;
    for (const auto& s : m_sections)
        out.push_back(s.name);
    return out;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const
{
    std::vector<std::string> out;
    if (const Section* s = FindSection(section))
        for (const auto& k : s->keys)
            out.push_back(k.name);
    return out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = FindSection(section))
        for (const auto& k : s->keys)
            out.emplace_back(k.name, k.value);
    return out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionLines(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = FindSection(section))
        for (const size_t i : s->lines) {
            std::string key, value;
            // Headers and comments drop out here. For "a=1" followed by "a=2" this gives both
            // pairs, where ReadSectionValues gives only the second.
            if (SplitKeyLine(m_lines[i], key, value))
                out.emplace_back(std::move(key), std::move(value));
        }
    return out;
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const Section* s = FindSection(section);
    return s && FindKey(*s, key);
}

bool TIniFile::EraseSection(const std::string& section)
{
    const Section* s = FindSection(section);
    // Nothing to erase counts as success, and the file is not written.
    if (!s)
        return true;
    RemoveLines(s->lines);
    return UpdateFile();
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    const Section* s = FindSection(section);
    const Key* k = s ? FindKey(*s, key) : nullptr;
    if (!k)
        return true;
    // Every line of a repeated key goes; were only the last removed, the earlier value would come
    // back.
    RemoveLines(k->lines);
    return UpdateFile();
}

bool TIniFile::UpdateFile() const
{
    std::string out = m_bom ? "\xEF\xBB\xBF" : "";
    const char* end = m_crlf ? "\r\n" : "\n";
    // Each line gets an ending, so a last line that was read without one gains it.
    for (const auto& line : m_lines)
        out += line + end;
    return SaveWholeFile(m_path, out);
}

}  // namespace vqx
