// builtin_charsets.cpp: GBK by table lookups and UTF-8 by its bit rules,
// the two straight conversions between them, and GBK a character at a time.
#include "console/builtin_charsets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "bytes.h"
#include "console/columns.h"
#include "console/gbk_table.h"

namespace console {

namespace {

// ---- the tables -------------------------------------------------------------

#include "gbk_table.inc"

// ---- constants --------------------------------------------------------------

constexpr char32_t ascii_end = 0x80;
constexpr unsigned continuation_mask = 0xC0;
constexpr unsigned continuation_bits = 0x80;
constexpr unsigned payload_bits = 6;
constexpr unsigned payload_mask = 0x3F;
constexpr char32_t two_bytes_end = 0x800;
constexpr char32_t surrogates_first = 0xD800;
constexpr char32_t surrogates_last = 0xDFFF;
constexpr char32_t code_points_end = 0x110000;
constexpr std::size_t longest_utf8 = 4;
constexpr std::size_t longest_bmp_utf8 = 3;  // every GBK character's UTF-8, and U+FFFD's
constexpr std::size_t longest_gbk = 2;
// The straight conversions write into a block on the stack and append it
// to their output, so that the output grows by what is written and is
// never filled first only to be overwritten.
constexpr std::size_t out_block = 4096;

// ---- helpers ----------------------------------------------------------------

unsigned char byte_at(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

bool is_continuation(unsigned char b)
{
    return (b & continuation_mask) == continuation_bits;
}

bool is_surrogate(char32_t code)
{
    return code >= surrogates_first && code <= surrogates_last;
}

// A continuation byte holding the low six bits of `bits`.
char continuation(char32_t bits)
{
    return static_cast<char>(continuation_bits | (bits & payload_mask));
}

// The bytes of the UTF-8 character a lead byte starts, and the bits of the
// lead byte it keeps; 0 bytes for a byte that starts none.
struct Lead {
    std::size_t length;
    unsigned bits;
};

constexpr Lead utf8_lead(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, b & 0x1FU};
    }
    if ((b & 0xF0U) == 0xE0) {
        return {3, b & 0x0FU};
    }
    if ((b & 0xF8U) == 0xF0) {
        return {longest_utf8, b & 0x07U};
    }
    // The five- and six-byte forms of old, which are never a character now
    // but still wait for their bytes.
    if ((b & 0xFCU) == 0xF8) {
        return {5, b & 0x03U};
    }
    if ((b & 0xFEU) == 0xFC) {
        return {6, b & 0x01U};
    }
    return {0, 0};
}

// The code point of the `lead.length` bytes of `bytes`, all there; 0 when
// they make none.
char32_t utf8_character(std::string_view bytes, Lead lead)
{
    char32_t code = lead.bits;
    for (std::size_t i = 1; i < lead.length; ++i) {
        const unsigned char b = byte_at(bytes, i);
        if (!is_continuation(b)) {
            return 0;
        }
        code = (code << payload_bits) | (b & payload_mask);
    }
    // A form longer than the code point needs: two bytes overlong start with
    // 0xC0 or 0xC1, which lead no character at all.
    const bool overlong = lead.length > 2 && (code >> (5 * lead.length - 4)) == 0;
    return overlong || is_surrogate(code) || code >= code_points_end ? 0 : code;
}

// Each byte's place as a second byte in a row of the pair table.
constexpr std::array<std::uint8_t, 0x100> trail_places()
{
    std::array<std::uint8_t, 0x100> places{};
    for (std::size_t b = 0; b < places.size(); ++b) {
        places[b] = static_cast<std::uint8_t>(gbk_table::trail_column(static_cast<unsigned>(b)));
    }
    return places;
}

constexpr std::array<std::uint8_t, 0x100> trail_columns = trail_places();

// One character of a charset that is not ASCII, at bytes[i]: its length (0
// when only its start is there) and its code point (0, which is ASCII, when
// those bytes are no character: `length` marks).
struct Found {
    std::size_t length;
    char32_t code;
};

// ---- GBK --------------------------------------------------------------------

inline Found gbk_at(std::string_view bytes, std::size_t i)
{
    const unsigned char first = byte_at(bytes, i);
    char32_t code = 0;
    std::size_t length = 1;
    if (bytes::is_gbk_lead(first)) {
        if (i + 1 == bytes.size()) {
            return {0, 0};  // the trail byte is still to come
        }
        code = pair_codes[(first - gbk_table::lead_first) * gbk_table::row + trail_columns[byte_at(bytes, i + 1)]];
        length = longest_gbk;
    } else {
        code = single_codes[first - gbk_table::high_first];
    }
    return {code != 0 ? length : bytes::gbk_malformed_length(bytes.substr(i)), code};
}

// Writes the GBK form of a code point at `to`; where it ends, or nullptr,
// with nothing written, when GBK has none.
inline char* put_gbk(char32_t code, char* to)
{
    if (code < ascii_end) {
        *to++ = static_cast<char>(code);
        return to;
    }
    if (code >= passed_first && code <= passed_last) {
        return to;
    }
    const std::uint16_t gbk =
        code < gbk_table::encoded_end
            ? block_codes[block_numbers[code >> gbk_table::block_bits] * gbk_table::block_size +
                          (code & (gbk_table::block_size - 1))]
            : 0;
    if (gbk == 0) {
        return nullptr;
    }
    if (gbk > 0xFF) {
        *to++ = static_cast<char>(gbk >> 8U);
    }
    *to++ = static_cast<char>(gbk & 0xFFU);
    return to;
}

// ---- UTF-8 ------------------------------------------------------------------

inline Found utf8_at(std::string_view bytes, std::size_t i)
{
    const Lead lead = utf8_lead(byte_at(bytes, i));
    const std::string_view rest = bytes.substr(i);
    if (lead.length > rest.size()) {
        // Only its start is there: it waits for the rest while every byte
        // after the lead may continue it.
        for (std::size_t k = 1; k < rest.size(); ++k) {
            if (!is_continuation(byte_at(rest, k))) {
                return {1, 0};
            }
        }
        return {0, 0};
    }
    const char32_t code = lead.length == 0 ? 0 : utf8_character(rest, lead);
    return {code != 0 ? lead.length : 1, code};
}

// The UTF-8 form of a code point below U+10000 that is no surrogate, as
// every GBK character is (tools/gbk_table.cpp checks): two or three bytes.
inline char* put_utf8_bmp(char32_t code, char* to)
{
    if (code < two_bytes_end) {
        *to++ = static_cast<char>(0xC0U | (code >> payload_bits));
    } else {
        *to++ = static_cast<char>(0xE0U | (code >> (2 * payload_bits)));
        *to++ = continuation(code >> payload_bits);
    }
    *to++ = continuation(code);
    return to;
}

// ---- straight conversions ---------------------------------------------------

// How many bytes were written from `start` up to `end`.
std::size_t written(const char* start, const char* end)
{
    return static_cast<std::size_t>(end - start);
}

// Converts the characters of `bytes` up to one only the start of which is
// there: each ASCII byte as itself, each other character, found by
// Rules::at, by Rules::put, which writes at most Rules::per_byte bytes for
// each byte it takes; the number of bytes taken. The bytes go out a slice
// at a time, a slice being as much as the block holds whatever it is.
template <typename Rules>
std::size_t straight(std::string_view bytes, std::string& out)
{
    // A slice's last character may reach past it by up to a character's
    // bytes.
    constexpr std::size_t slice = out_block / Rules::per_byte - Rules::longest;
    std::array<char, out_block> block;  // only what was written is appended
    std::size_t i = 0;
    bool split = false;
    while (i < bytes.size() && !split) {
        const std::size_t end = std::min(bytes.size(), i + slice);
        char* to = block.data();
        while (i < end) {
            const unsigned char first = byte_at(bytes, i);
            if (first < ascii_end) {
                *to++ = static_cast<char>(first);
                ++i;
                continue;
            }
            const Found c = Rules::at(bytes, i);
            if (c.length == 0) {
                split = true;
                break;
            }
            to = Rules::put(c, to);
            i += c.length;
        }
        out.append(block.data(), written(block.data(), to));
    }
    return i;
}

// GBK into UTF-8, what the screen shows: a malformed unit is U+FFFD for
// each of its bytes.
struct Shown {
    // A malformed byte's U+FFFD is the most for one byte.
    static constexpr std::size_t per_byte = longest_bmp_utf8;
    static constexpr std::size_t longest = longest_gbk;
    static Found at(std::string_view bytes, std::size_t i) { return gbk_at(bytes, i); }
    static char* put(Found c, char* to)
    {
        if (c.code != 0) {
            return put_utf8_bmp(c.code, to);
        }
        for (std::size_t m = 0; m < c.length; ++m) {
            to = put_utf8_bmp(replacement_character, to);
        }
        return to;
    }
    static constexpr char32_t mark = replacement_character;
};

// UTF-8 into GBK, what the keyboard sends the program: a malformed byte is
// one '?', a character with no GBK form one '?' for each column it fills.
struct Typed {
    // No character has more bytes in GBK, or more columns, than in UTF-8.
    static constexpr std::size_t per_byte = 1;
    static constexpr std::size_t longest = longest_utf8;
    static Found at(std::string_view bytes, std::size_t i) { return utf8_at(bytes, i); }
    static char* put(Found c, char* to)
    {
        const char32_t code = c.code != 0 ? c.code : char32_t{question_mark};
        char* const end = put_gbk(code, to);
        return end != nullptr ? end : std::fill_n(to, columns(code), question_mark);
    }
    static constexpr char32_t mark = question_mark;
};

template <typename Rules>
class Straight final : public Bridge {
public:
    std::size_t convert(std::string_view bytes, std::string& out) override { return straight<Rules>(bytes, out); }

    void finish(bool cut, std::string& out) override
    {
        if (cut) {
            const Found mark{1, Rules::mark};
            std::array<char, Rules::per_byte> bytes;  // only what put wrote is appended
            out.append(bytes.data(), written(bytes.data(), Rules::put(mark, bytes.data())));
        }
    }
};

// ---- GBK a character at a time ----------------------------------------------

class TableGbk final : public Characters {
public:
    Character decode(std::string_view bytes) override
    {
        const unsigned char first = byte_at(bytes, 0);
        if (first < ascii_end) {
            return {1, char32_t{first}};
        }
        const Found c = gbk_at(bytes, 0);
        return {c.length, c.code != 0 ? std::optional<char32_t>(c.code) : std::nullopt};
    }

    bool encode(char32_t code, std::string& out) override
    {
        std::array<char, longest_gbk> bytes;  // only what put_gbk wrote is appended
        char* const end = put_gbk(code, bytes.data());
        if (end == nullptr) {
            return false;
        }
        out.append(bytes.data(), written(bytes.data(), end));
        return true;
    }
};

}  // namespace

Converter gbk_to_utf8()
{
    return Converter(std::make_unique<Straight<Shown>>());
}

Converter utf8_to_gbk()
{
    return Converter(std::make_unique<Straight<Typed>>());
}

std::unique_ptr<Characters> table_gbk()
{
    return std::make_unique<TableGbk>();
}

}  // namespace console
