#pragma once
// The language setting ("Language" of [Config] in the program folder's "config.ini").
#include <string>

// The display name of the chosen language; "eng" when the file or the key is missing.
std::string GetLocalLanguage();
// The same from a given configuration file.
std::string GetLocalLanguageFrom(const std::string& iniPath);

// Character-set number of a language's display name: "Korean" 129, "Japanese" 128,
// "Simplified Chinese" 134, "Russian" 204, every other name 1.
int LanguageCharset(const std::string& language);
// Legacy code page of a character set, for text that is not valid UTF-8 ("" when none).
const char* CharsetCodePage(int charset);
