// bytes.h: the byte rules every layer shares.
//
// The program's text is GBK: a byte from 0x81 to 0xFE starts a two-byte
// character, every other byte stands alone. Widths and offsets count
// bytes, and nothing may cut a character in two.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bytes {

// How much one read asks for, from standard input and from the data file.
inline constexpr std::size_t read_chunk = 4096;

inline constexpr bool is_gbk_lead(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}

inline constexpr bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// How many bytes at the start of text (not empty) make one malformed unit
// when they are no GBK character: 2 for a lead byte and a second byte
// above ASCII (an unassigned pair), else 1.
constexpr std::size_t gbk_malformed_length(std::string_view text)
{
    const bool pair = text.size() >= 2 && is_gbk_lead(static_cast<unsigned char>(text[0])) &&
                      static_cast<unsigned char>(text[1]) >= 0x80 && static_cast<unsigned char>(text[1]) <= 0xFE;
    return pair ? 2 : 1;
}

// The longest prefix of text of at most max bytes that does not split a
// GBK character (a lead byte at the very end of text counts alone).
constexpr std::string_view cut_on_character(std::string_view text, std::size_t max)
{
    if (text.size() <= max) {
        return text;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const bool pair = is_gbk_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size();
        const std::size_t width = pair ? 2 : 1;
        if (i + width > max) {
            break;
        }
        i += width;
    }
    return text.substr(0, i);
}

// The text without its NUL bytes: a NUL fills no column on a screen, and
// every line the program keeps is kept without them.
inline std::string without_nul(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        if (c != '\0') {
            kept += c;
        }
    }
    return kept;
}

}  // namespace bytes
