#pragma once
// Copy of a text into a fixed character field of a record.
#include <cstddef>
#include <string>
#include <string_view>

namespace vqx {

// How a field ends: with a zero after at most width - 1 bytes, or (a sample's status text) a text
// of the field's whole width without one.
enum class TFieldEnd { Zero, Open };

// Zero-fills the field and copies as much of the text as the field takes (width - 1 bytes, or
// width for an open field), never cutting a UTF-8 character in two. Answers the bytes copied.
// Every fixed character field of a record goes through here.
size_t CopyToField(char* field, size_t width, std::string_view text, TFieldEnd end = TFieldEnd::Zero);

template <size_t N>
size_t CopyToField(char (&field)[N], std::string_view text, TFieldEnd end = TFieldEnd::Zero)
{
    return CopyToField(field, N, text, end);
}

// The text of a field: up to the first zero or the field's end.
std::string FieldText(const char* field, size_t width);

template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

}  // namespace vqx
