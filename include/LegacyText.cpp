/*
 * Reads the encoding name out of an XML declaration, sorts names into those the parser handles and
 * the rest, and recodes bytes to UTF-8 with iconv. The name comes back in lower case, the form the
 * comparison expects, and can be passed on as the source encoding. The functions share no state
 * and need no order of calls.
 */
#include "LegacyText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace vqx {

std::string XmlDeclaredEncoding(const std::string& bytes)
{
    if (bytes.compare(0, 5, "<?xml") != 0)
        return {};
    // Without a closing "?>" find gives npos, and the whole text is searched.
    const std::string decl = bytes.substr(0, bytes.find("?>"));
    const size_t at = decl.find("encoding");
    if (at == std::string::npos)
        return {};
    const size_t q = decl.find_first_of("\"'", at);
    if (q == std::string::npos)
        return {};
    // The value ends at the same kind of quote that opened it.
    const size_t q2 = decl.find(decl[q], q + 1);
    if (q2 == std::string::npos)
        return {};
    std::string enc = decl.substr(q + 1, q2 - q - 1);
    std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return enc;
}

bool IsUnicodeEncoding(const std::string& enc)
{
    return enc.empty() || enc == "utf-8" || enc == "utf8" || enc.rfind("utf-16", 0) == 0 || enc.rfind("utf-32", 0) == 0;
}

bool LegacyToUtf8(const std::string& bytes, const std::string& encoding, std::string& out)
{
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == iconv_t(-1))
        return false;
    // The size is a first guess: iconv moves in and inLeft past what it converted, so after E2BIG
    // the loop doubles the buffer and goes on from written.
    std::string result(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    size_t written = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* dst = result.data() + written;
        size_t outLeft = result.size() - written;
        const size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
        written = result.size() - outLeft;
        if (rc != size_t(-1))
            break;
        if (errno != E2BIG) {
            ok = false;  // an invalid sequence, or the text ends inside a character
            break;
        }
        result.resize(result.size() * 2);
    }
    if (ok) {
        // Stateful encodings end in their initial shift state.
        char* dst = result.data() + written;
        size_t outLeft = result.size() - written;
        ok = iconv(cd, nullptr, nullptr, &dst, &outLeft) != size_t(-1);
        written = result.size() - outLeft;
    }
    iconv_close(cd);
    if (!ok)
        return false;
    result.resize(written);
    out.swap(result);
    return true;
}

}  // namespace vqx
