#include "IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
    m_sections.clear();
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return;
    std::string line;
    Section* current = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            first = false;
            if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);
        }
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            continue;
        if (t.front() == '[' && t.back() == ']') {
            const std::string name = Trim(t.substr(1, t.size() - 2));
            current = FindSection(name);
            if (!current) {
                m_sections.push_back({name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (!current)
            continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(t.substr(0, eq));
        const std::string value = Trim(t.substr(eq + 1));
        bool replaced = false;
        for (auto& kv : current->keys)
            if (SameName(kv.first, key)) {
                kv.second = value;
                replaced = true;
                break;
            }
        if (!replaced)
            current->keys.emplace_back(key, value);
    }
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

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    if (const Section* s = FindSection(section))
        for (const auto& kv : s->keys)
            if (SameName(kv.first, key))
                return kv.second;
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
    if (!*p || *p == '-' || *p == '+' || *p == ' ')
        return def;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(p, &end, base);
    if (errno || *end || n > static_cast<long long>(INT_MAX) + (neg ? 1 : 0))
        return def;
    return static_cast<int>(neg ? -n : n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Section* s = FindSection(section);
    if (!s) {
        m_sections.push_back({section, {}});
        s = &m_sections.back();
    }
    bool found = false;
    for (auto& kv : s->keys)
        if (SameName(kv.first, key)) {
            kv.second = value;
            found = true;
            break;
        }
    if (!found)
        s->keys.emplace_back(key, value);
    return UpdateFile();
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
        for (const auto& kv : s->keys)
            out.push_back(kv.first);
    return out;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const
{
    if (const Section* s = FindSection(section))
        return s->keys;
    return {};
}

bool TIniFile::SectionExists(const std::string& section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const
{
    if (const Section* s = FindSection(section))
        for (const auto& kv : s->keys)
            if (SameName(kv.first, key))
                return true;
    return false;
}

bool TIniFile::EraseSection(const std::string& section)
{
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it)
        if (SameName(it->name, section)) {
            m_sections.erase(it);
            return UpdateFile();
        }
    return true;
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key)
{
    if (Section* s = FindSection(section))
        for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
            if (SameName(it->first, key)) {
                s->keys.erase(it);
                return UpdateFile();
            }
    return true;
}

bool TIniFile::UpdateFile() const
{
    std::ostringstream out;
    bool first = true;
    for (const auto& s : m_sections) {
        if (!first)
            out << "\n";
        first = false;
        out << "[" << s.name << "]\n";
        for (const auto& kv : s.keys)
            out << kv.first << "=" << kv.second << "\n";
    }
    // Write beside and rename, so a crash never leaves a half-written file.
    const std::string tmp = m_path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f)
            return false;
        f << out.str();
        if (!f.flush())
            return false;
    }
    return std::rename(tmp.c_str(), m_path.c_str()) == 0;
}

}  // namespace vqx
