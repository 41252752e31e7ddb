#pragma once
// A language file's text with its places (%1, %2, ...) filled by the arguments in order.
#include <initializer_list>
#include <string>

namespace vqx {

inline std::string FillText(std::string text, std::initializer_list<std::string> args)
{
    int n = 1;
    for (const std::string& arg : args) {
        const std::string mark = "%" + std::to_string(n++);
        const size_t at = text.find(mark);
        if (at != std::string::npos)
            text.replace(at, mark.size(), arg);
    }
    return text;
}

}  // namespace vqx
