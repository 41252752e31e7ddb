/*
 * Reads the language name from an ini file and maps names to character-set numbers and those to
 * code pages, so that a caller can chain the steps: "Russian" gives 204, which gives "CP1251".
 */
#include "Clslocalarea.h"

#include "IniFile.h"
#include "ProgramFolder.h"

std::string GetLocalLanguageFrom(const std::string& iniPath)
{
    return vqx::TIniFile(iniPath).ReadString("Config", "Language", "eng");
}

std::string GetLocalLanguage() { return GetLocalLanguageFrom(vqx::ProgramFolder() + "config.ini"); }

int LanguageCharset(const std::string& language)
{
    struct Entry {
        const char* name;
        int charset;
    };
    static const Entry kTable[] = {
        {"Korean", 129}, {"Japanese", 128}, {"Simplified Chinese", 134}, {"Russian", 204}};
    // The match is exact and case-sensitive: "korean" falls through to 1.
    for (const auto& e : kTable)
        if (language == e.name)
            return e.charset;
    return 1;
}

const char* CharsetCodePage(int charset)
{
    switch (charset) {
    case 129: return "CP949";
    case 128: return "SHIFT_JIS";
    case 134: return "GB2312";
    case 204: return "CP1251";
    default: return "";
    }
}
