#pragma once
// Texts of files that older tools wrote in a legacy code page (EUC-KR and the like), brought to
// UTF-8, the encoding every reader of this system works in.
#include <string>

namespace vqx {

// The encoding an XML declaration names, in lower case; empty when the text starts with no
// declaration or the declaration names none.
std::string XmlDeclaredEncoding(const std::string& bytes);

// True when the encoding is one the XML parser reads itself (UTF-8, UTF-16, UTF-32) or empty.
bool IsUnicodeEncoding(const std::string& encoding);

// Converts bytes in the named encoding to UTF-8. False (out unchanged) when the encoding is
// unknown or the bytes are not valid in it, also when they end inside a character.
bool LegacyToUtf8(const std::string& bytes, const std::string& encoding, std::string& out);

}  // namespace vqx
