#include "ClsMainSettings.h"

#include "IniFile.h"

namespace vqx::app {

namespace {
const char* const kSection = "Config";

// Only plain decimal whole numbers count; "abc" or "2.5" give the default.
int ReadWholeNumber(const TIniFile& ini, const char* key, int def)
{
    const std::string s = ini.ReadString(kSection, key, "");
    if (s.empty())
        return def;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size())
        return def;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9')
            return def;
    try {
        return std::stoi(s);
    } catch (...) {
        return def;
    }
}
}  // namespace

void TMainSettings::Load(const std::string& iniPath)
{
    const TIniFile ini(iniPath);
    LastPath = ini.ReadString(kSection, "LastPath", "");
    ShowMode = ReadWholeNumber(ini, "ShowMode", 2);
    TrayIconOn = ReadWholeNumber(ini, "TrayIcon", 0) != 0;
    WorkMonitor = ReadWholeNumber(ini, "WorkMonitor", 0);
}

bool TMainSettings::Save(const std::string& iniPath) const
{
    // One write of the file: each write is flushed to the disk, which a slow disk makes long.
    TIniFile ini(iniPath);
    return ini.WriteStrings(kSection, {{"LastPath", LastPath},
                                       {"ShowMode", std::to_string(ShowMode)},
                                       {"WorkMonitor", std::to_string(WorkMonitor)}});
}

std::vector<std::string> ReadNameRuleTemplates(const std::string& iniPath)
{
    std::vector<std::string> out;
    const TIniFile ini(iniPath);
    int pos = 1;
    // Every line is a template, also under a key given before.
    for (const auto& kv : ini.ReadSectionLines("TempleteNameRule"))
        out.push_back(std::to_string(pos++) + ". " + kv.second);
    return out;
}

int WorkMonitorFor(int windowLeft, const std::vector<int>& monitorLefts)
{
    if (monitorLefts.size() <= 1)
        return 0;
    for (int i = int(monitorLefts.size()) - 1; i >= 0; --i)
        if (monitorLefts[size_t(i)] <= windowLeft)
            return i;
    return 0;
}

}  // namespace vqx::app
