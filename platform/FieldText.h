#pragma once
// Copy of a text into a fixed character field of a record.
#include <cstddef>
#include <string>
#include <string_view>

namespace vqx {

// Zero-fills the field and copies at most width - 1 bytes of the text, never cutting a UTF-8
// character in two. Answers the number of bytes copied.
size_t CopyToField(char* field, size_t width, std::string_view text);

template <size_t N>
size_t CopyToField(char (&field)[N], std::string_view text)
{
    return CopyToField(field, N, text);
}

// The text of a field: up to the first zero or the field's end.
std::string FieldText(const char* field, size_t width);

template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

}  // namespace vqx
