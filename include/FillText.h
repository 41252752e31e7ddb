#pragma once
// A language file's text with its places (%1, %2, ...) filled by the arguments in order.
#include <initializer_list>
#include <string>

namespace vqx {

// The text is read once from the start: "%1" to "%9" take the first to the ninth argument at every
// place they stand (a place may repeat), and what an argument holds is never read again, so a
// name holding "%2" stays as it is. A place is one digit: "%10" is the first argument and a "0".
// "%%" is one "%" (a text that shows "%1" itself writes "%%1"); a lone "%", "%0" and a place
// without its argument stay as they are. An argument without its place is left out.
inline std::string FillText(const std::string& text, std::initializer_list<std::string> args)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '1' && next <= '9' && size_t(next - '0') <= args.size()) {
            out += *(args.begin() + (next - '1'));
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vqx
