#pragma once
// A whole-number setting of a plug-in's row, read one way whether the operator typed it or a
// project file held it: ReadIntIn within the row's own limits.
#include "NumberText.h"

#include <string>
#include <string_view>

// Empty when text is a whole number within lo..hi (value set). Otherwise value is set to used and
// the answer is the line for the message panel naming the setting, its owner, the text, what is
// used instead and the limits.
inline std::string ReadSettingIn(const char* name, std::string_view text, int lo, int hi, int used,
                                 const std::string& owner, int& value)
{
    if (ReadIntIn(text, lo, hi, value) == TIntRead::Ok)
        return {};
    value = used;
    return std::string(name) + " \"" + std::string(text) + "\" refused (" + owner + "): " + std::to_string(used) +
           " used; " + name + " takes " + std::to_string(lo) + " to " + std::to_string(hi);
}
