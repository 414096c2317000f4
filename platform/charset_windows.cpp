// charset_windows.cpp: GBK by code page 936, and UTF-16 by hand.
#include "platform/charset_windows.h"

#include <windows.h>

#include <array>
#include <optional>
#include <string>

#include "bytes.h"
#include "platform/windows_io.h"

namespace platform {

namespace {

// ---- constants ------------------------------------------------------------

constexpr std::size_t gbk_max_length = 2;
constexpr std::size_t utf16_unit = 2;
constexpr char32_t ascii_end = 0x80;
constexpr char32_t private_use_first = 0xE000;
constexpr char32_t private_use_last = 0xF8FF;
constexpr char32_t high_surrogate_first = 0xD800;
constexpr char32_t low_surrogate_first = 0xDC00;
constexpr char32_t surrogate_last = 0xDFFF;
constexpr char32_t plane_one = 0x10000;
constexpr unsigned surrogate_bits = 10;

// ---- helpers --------------------------------------------------------------

bool is_private_use(char32_t c)
{
    return c >= private_use_first && c <= private_use_last;
}

bool is_surrogate(char32_t c)
{
    return c >= high_surrogate_first && c <= surrogate_last;
}

class Gbk final : public console::Characters {
public:
    // Reads bytes[0] at once, so the caller must pass at least one byte. The result pairs the
    // bytes used with the character: a count of 0 asks for more input, and a count without a
    // character marks a malformed piece to step over.
    Character decode(std::string_view bytes) override
    {
        const auto first = static_cast<unsigned char>(bytes[0]);
        if (first < ascii_end) {
            return {1, char32_t{first}};
        }
        const bool lead = bytes::is_gbk_lead(first);
        if (lead && bytes.size() < gbk_max_length) {
            return {0, std::nullopt};  // the trail byte is still to come
        }
        // A byte from 0x80 up that is no lead is put to the code page alone, so the code page
        // decides whether it stands for a character.
        const std::size_t length = lead ? 2 : 1;
        const std::optional<std::wstring> wide = windows_io::utf16_from_gbk(bytes.substr(0, length));
        // One GBK character must give exactly one UTF-16 unit. Private-use results are refused
        // here just as encode refuses them, so both directions cover the same characters.
        if (!wide || wide->size() != 1 || is_private_use(wide->front())) {
            return {bytes::gbk_malformed_length(bytes), std::nullopt};
        }
        return {length, char32_t{wide->front()}};
    }

    bool encode(char32_t code, std::string& out) override
    {
        if (code < ascii_end) {
            out += static_cast<char>(code);
            return true;
        }
        // GBK has nothing outside the first plane.
        if (code >= plane_one || is_surrogate(code) || is_private_use(code)) {
            return false;
        }
        // wchar_t has 16 bits on Windows. The test above keeps this cast lossless: 0x1F600 would
        // otherwise be cut to 0xF600, a different character.
        const auto wide = static_cast<wchar_t>(code);
        std::array<char, gbk_max_length> bytes{};
        BOOL used_default = FALSE;
        const int n = WideCharToMultiByte(windows_io::gbk_code_page, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, &used_default);
        // An unmappable character still yields a positive n, because the code page's default
        // character is put in its place; only used_default tells the two apart. Nothing has been
        // added to out when this returns false.
        if (n <= 0 || used_default != FALSE) {
            return false;
        }
        out.append(bytes.data(), static_cast<std::size_t>(n));
        return true;
    }
};

// Joins two bytes, low one first: 0x2D 0x4E gives 0x4E2D. The caller checks that offset + 1 lies
// inside bytes. The casts to unsigned char stop a byte from 0x80 up from spreading its sign into
// the upper bits.
char32_t unit_at(std::string_view bytes, std::size_t offset)
{
    return static_cast<unsigned char>(bytes[offset]) |
           (char32_t{static_cast<unsigned char>(bytes[offset + 1])} << 8U);
}

void append_unit(std::string& out, char32_t unit)
{
    out += static_cast<char>(unit & 0xFFU);
    out += static_cast<char>((unit >> 8U) & 0xFFU);
}

class Utf16 final : public console::Characters {
public:
    Character decode(std::string_view bytes) override
    {
        if (bytes.size() < utf16_unit) {
            return {0, std::nullopt};
        }
        const char32_t unit = unit_at(bytes, 0);
        if (!is_surrogate(unit)) {
            return {utf16_unit, unit};
        }
        // A half alone is one character cell on the console, where it shows
        // as the replacement character: so it is taken as that, one mark.
        if (unit >= low_surrogate_first) {
            return {utf16_unit, console::replacement_character};  // a low half alone
        }
        if (bytes.size() < 2 * utf16_unit) {
            return {0, std::nullopt};  // the low half is still to come
        }
        const char32_t low = unit_at(bytes, utf16_unit);
        if (low < low_surrogate_first || low > surrogate_last) {
            return {utf16_unit, console::replacement_character};  // a high half alone
        }
        const char32_t code = plane_one + (((unit - high_surrogate_first) << surrogate_bits) | (low - low_surrogate_first));
        return {2 * utf16_unit, code};
    }

    bool encode(char32_t code, std::string& out) override
    {
        // Only what GBK decodes to is written to the console: every code
        // in the first plane, none a surrogate, so one unit each.
        append_unit(out, code);
        return true;
    }
};

}  // namespace

std::unique_ptr<console::Characters> gbk_charset()
{
    return std::make_unique<Gbk>();
}

std::unique_ptr<console::Characters> utf16_charset()
{
    return std::make_unique<Utf16>();
}

}  // namespace platform
