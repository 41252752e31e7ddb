#include "FieldText.h"

#include <cstring>

namespace vqx {

size_t CopyToField(char* field, size_t width, std::string_view text, TFieldEnd end)
{
    if (!field || width == 0)
        return 0;
    std::memset(field, 0, width);
    size_t n = std::min(text.size(), end == TFieldEnd::Zero ? width - 1 : width);
    if (n < text.size()) {
        // Step back over continuation bytes so that the cut falls before a character's lead byte.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n > 0)
        std::memcpy(field, text.data(), n);
    return n;
}

std::string FieldText(const char* field, size_t width)
{
    if (!field)
        return {};
    const void* z = std::memchr(field, 0, width);
    return std::string(field, z ? static_cast<const char*>(z) - field : width);
}

}  // namespace vqx
