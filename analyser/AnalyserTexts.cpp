/*
 * Loads the captions of one language into five tables and answers index lookups with a fallback
 * text. The constructor does all the reading; a failed load leaves the tables empty, so Text then
 * returns the caller's caption.
 */
#include "AnalyserTexts.h"

#include "ClsLocals.h"
#include "IniFile.h"
#include "ProgramFolder.h"

namespace vqx::analyser {

QString TAnalyserTexts::Text(int index, const char* builtIn) const
{
    if (index >= 0 && index < int(Texts.size()))
        return QString::fromStdString(Texts[size_t(index)]);
    return QString::fromUtf8(builtIn);
}

TAnalyserLocals::TAnalyserLocals(const std::string& programFolder)
{
    // The order must follow TTextSection, because the same index picks the name here and the table
    // it fills.
    static const char* const names[tsCount] = {"Main", "DAQList", "DataFile", "Graph", "Spread"};
    for (int s = 0; s < tsCount; ++s)
        FTables[s].Section = TTextSection(s);
    app::TClsLocals locals(programFolder);
    // Set before loading, so the early return below still leaves the configured name.
    LanguageName = locals.LanguageName;
    const int index = locals.IndexOfLanguage(locals.LanguageName);
    if (index < 0 || !locals.LoadLocal(index))
        return;
    Loaded = true;
    LanguageName = locals.LanguageName;
    const pugi::xml_node root = locals.LoadedSection("Quorvane");
    for (int s = 0; s < tsCount; ++s)
        for (pugi::xml_node n : root.child(names[s]).children())
            if (n.type() == pugi::node_element)
                FTables[s].Texts.emplace_back(n.text().get());
}

TAnalyserLocals::~TAnalyserLocals() = default;

std::string ConfiguredLanguage(const std::string& programFolder)
{
    const std::string folder = programFolder.empty() ? ProgramFolder() : programFolder;
    return TIniFile(folder + "config.ini").ReadString("Config", "Language", "eng");
}

int CharsetOf(const std::string& languageName)
{
    if (languageName == "Korean")
        return 129;
    if (languageName == "Japanese")
        return 128;
    if (languageName == "Simplified Chinese")
        return 136;
    if (languageName == "Russian")
        return 204;
    return 1;
}

}  // namespace vqx::analyser
