#pragma once
// The analyser's five text tables, read from the "Quorvane" section of the configured language
// file through the main program's language reader. An entry the file lacks (no file of that
// language, no section, a short section) gives the window's built-in caption.
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace vqx::app {
class TClsLocals;
}

namespace vqx::analyser {

enum TTextSection { tsMain, tsDAQList, tsDataFile, tsGraph, tsSpread, tsCount };

class TAnalyserTexts {
public:
    TTextSection Section = tsMain;
    std::vector<std::string> Texts;

    // Entry index, or the built-in text when the table has no such entry.
    QString Text(int index, const char* builtIn) const;
};

class TAnalyserLocals {
public:
    // programFolder ends with "/"; empty: the running program's folder.
    explicit TAnalyserLocals(const std::string& programFolder = {});
    ~TAnalyserLocals();

    const TAnalyserTexts& Table(TTextSection s) const { return FTables[s]; }
    // Display name of the loaded language; the configured name when none was loaded.
    std::string LanguageName;
    bool Loaded = false;

private:
    TAnalyserTexts FTables[tsCount];
};

// The configured language name ("Language" of "config.ini", default "eng").
std::string ConfiguredLanguage(const std::string& programFolder = {});
// Font character set of a language's display name.
int CharsetOf(const std::string& languageName);

}  // namespace vqx::analyser
