#pragma once
// Cell texts for the HTML and RTF copies that tables put on the clipboard.
#include <string>

namespace vqx {

// &, <, >, " as entities, a line break as <br>; UTF-8 passes through.
std::string HtmlEscape(const std::string& text);
// \, { and } escaped, a line break as \line, other control characters dropped, and every
// character past ASCII as \uN? (N the signed UTF-16 unit, each half of a pair on its own).
std::string RtfEscape(const std::string& text);

}  // namespace vqx
