#pragma once
// The process switched to a desktop locale with a decimal comma for a scope, when the machine has
// one (CI makes de_DE.UTF-8); the locale before it comes back at the end. A case that uses it
// checks the comma locale even where the suite itself runs under another.
#include <clocale>
#include <string>

namespace vqxtest {

class TCommaLocale {
public:
    TCommaLocale() : FOld(std::setlocale(LC_ALL, nullptr))
    {
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8", "pt_BR.UTF-8"})
            if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') {
                FName = name;
                return;
            }
        std::setlocale(LC_ALL, FOld.c_str());
    }
    ~TCommaLocale() { std::setlocale(LC_ALL, FOld.c_str()); }
    TCommaLocale(const TCommaLocale&) = delete;
    TCommaLocale& operator=(const TCommaLocale&) = delete;
    // The locale taken; empty when the machine has none with a decimal comma.
    const std::string& Name() const { return FName; }

private:
    const std::string FOld;
    std::string FName;
};

}  // namespace vqxtest
