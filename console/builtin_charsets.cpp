// builtin_charsets.cpp: GBK by table lookups and UTF-8 by its bit rules,
// the two straight conversions between them, and GBK a character at a time.
#include "console/builtin_charsets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// One character of a charset that is not ASCII, at bytes[i]: its length (0
// when only its start is there) and its code point (0, which is ASCII, when
// those bytes are no character: `length` marks).
struct Found {
    std::size_t length;
    char32_t code;
};

// ---- GBK --------------------------------------------------------------------

// A slot's bytes are stored and read as they lie in memory, the lowest
// first.
static_assert(std::endian::native == std::endian::little);

// The decoding slot of a unit (gbk_table.h) and its bytes: by its first
// byte, from 0x80 on, and the byte after it (which only a lead byte
// reads); or at bytes[i], length 0 when only a lead byte is there, its
// trail byte still to come.
struct Slot {
    std::uint32_t utf8;
    std::size_t length;
};

inline Slot unit_slot(unsigned char first, unsigned char next)
{
    if (!bytes::is_gbk_lead(first)) {
        return {single_utf8[first - gbk_table::high_first], 1};
    }
    return {pair_utf8[gbk_table::pair_slot(first, next)], longest_gbk};
}

inline Slot gbk_slot(std::string_view bytes, std::size_t i)
{
    const unsigned char first = byte_at(bytes, i);
    if (i + 1 == bytes.size()) {
        return bytes::is_gbk_lead(first) ? Slot{0, 0} : unit_slot(first, 0);
    }
    return unit_slot(first, byte_at(bytes, i + 1));
}

// The bytes of a slot's UTF-8 form.
inline std::size_t utf8_length(std::uint32_t utf8)
{
    return utf8 >> gbk_table::utf8_length_shift;
}

inline Found gbk_at(std::string_view bytes, std::size_t i)
{
    const Slot s = gbk_slot(bytes, i);
    if (s.length == 0) {
        return {0, 0};
    }
    if (s.utf8 == 0) {
        return {bytes::gbk_malformed_length(bytes.substr(i)), 0};
    }
    std::array<char, sizeof s.utf8> form;  // only its first utf8_length bytes are read
    std::memcpy(form.data(), &s.utf8, sizeof s.utf8);
    const std::string_view utf8(form.data(), utf8_length(s.utf8));
    return {s.length, utf8_character(utf8, utf8_lead(byte_at(utf8, 0)))};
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

// What one step over a character that is not ASCII did: the bytes it
// took (0 when only the character's start is there) and where its output
// ends.
struct Step {
    std::size_t taken;
    char* to;
};

// Moves `i` and `to` past what a step took and wrote; whether it took any.
inline bool take(const Step& step, std::size_t& i, char*& to)
{
    i += step.taken;
    to = step.to;
    return step.taken != 0;
}

// ASCII a word at a time: the high bit of each byte of a word, the first
// byte being the lowest.
using Word = std::uint64_t;
constexpr Word high_bits = 0x8080808080808080U;
constexpr unsigned byte_bits = 8;

// Writes an ASCII byte at `to`; where it ends.
inline char* put_ascii(unsigned char b, char* to)
{
    *to = static_cast<char>(b);
    return to + 1;
}

// Copies the word at `from` to `to`, where the bytes after its first run
// of ASCII may be overwritten later; the bytes of that run.
inline std::size_t copy_ascii_run(const char* from, char* to)
{
    Word word = 0;
    std::memcpy(&word, from, sizeof word);
    std::memcpy(to, &word, sizeof word);
    const Word high = word & high_bits;
    return high == 0 ? sizeof word : static_cast<std::size_t>(std::countr_zero(high)) / byte_bits;
}

// Converts the characters of `bytes` up to one only the start of which is
// there: each ASCII byte as itself, each other character by Rules::step,
// or Rules::last at the last byte of all (step may read the byte after
// the one it starts at), which write at most Rules::per_byte bytes for each
// byte they take but may store up to Rules::slack bytes past them; the
// number of bytes taken. The bytes go out a slice at a time, a slice being
// as much as the block holds whatever it is.
template <typename Rules>
std::size_t straight(std::string_view bytes, std::string& out)
{
    // A slice's last character may reach past it by up to a character's
    // bytes.
    constexpr std::size_t slice = (out_block - Rules::slack) / Rules::per_byte - Rules::longest;
    std::array<char, out_block> block;  // only what was written is appended
    std::size_t i = 0;
    bool split = false;
    while (i < bytes.size() && !split) {
        const std::size_t end = std::min(bytes.size(), i + slice);
        const std::size_t followed_end = std::min(end, bytes.size() - 1);  // the bytes another follows
        char* to = block.data();
        while (i < followed_end) {
            const unsigned char first = byte_at(bytes, i);
            if (first < ascii_end) {
                const std::size_t run = end - i >= sizeof(Word) ? copy_ascii_run(&bytes[i], to) : 1;
                *to = static_cast<char>(first);  // the run's first byte, when no word was copied
                to += run;
                i += run;
                continue;
            }
            if (!take(Rules::step(bytes, i, to), i, to)) {
                split = true;
                break;
            }
        }
        if (!split && i < end) {  // the last byte of all, which no byte follows
            const unsigned char first = byte_at(bytes, i);
            split = !take(first < ascii_end ? Step{1, put_ascii(first, to)} : Rules::last(bytes, i, to), i, to);
        }
        out.append(block.data(), written(block.data(), to));
    }
    return i;
}

// GBK into UTF-8, what the screen shows: a character is its slot's bytes,
// the slot stored whole (its length byte is overwritten by what comes
// next); a malformed unit is U+FFFD for each of its bytes.
struct Shown {
    // A malformed byte's U+FFFD is the most for one byte.
    static constexpr std::size_t per_byte = longest_bmp_utf8;
    static constexpr std::size_t slack = sizeof(std::uint32_t) - longest_bmp_utf8;
    static constexpr std::size_t longest = longest_gbk;
    static Step step(std::string_view bytes, std::size_t i, char* to)
    {
        return show(bytes, i, unit_slot(byte_at(bytes, i), byte_at(bytes, i + 1)), to);
    }
    static Step last(std::string_view bytes, std::size_t i, char* to)
    {
        const Slot s = gbk_slot(bytes, i);
        return s.length == 0 ? Step{0, to} : show(bytes, i, s, to);
    }
    static Step show(std::string_view bytes, std::size_t i, Slot s, char* to)
    {
        if (s.utf8 != 0) {
            std::memcpy(to, &s.utf8, sizeof s.utf8);
            return {s.length, to + utf8_length(s.utf8)};
        }
        const std::size_t malformed = bytes::gbk_malformed_length(bytes.substr(i));
        for (std::size_t m = 0; m < malformed; ++m) {
            to = mark(to);
        }
        return {malformed, to};
    }
    static char* mark(char* to) { return put_utf8_bmp(replacement_character, to); }
};

// UTF-8 into GBK, what the keyboard sends the program: a malformed byte is
// one '?', a character with no GBK form one '?' for each column it fills.
struct Typed {
    // No character has more bytes in GBK, or more columns, than in UTF-8.
    static constexpr std::size_t per_byte = 1;
    static constexpr std::size_t slack = 0;
    static constexpr std::size_t longest = longest_utf8;
    static Step step(std::string_view bytes, std::size_t i, char* to)
    {
        const Found c = utf8_at(bytes, i);
        return {c.length, c.length == 0 ? to : put(c.code != 0 ? c.code : char32_t{question_mark}, to)};
    }
    static Step last(std::string_view bytes, std::size_t i, char* to) { return step(bytes, i, to); }
    static char* put(char32_t code, char* to)
    {
        char* const end = put_gbk(code, to);
        return end != nullptr ? end : std::fill_n(to, columns(code), question_mark);
    }
    static char* mark(char* to) { return put(question_mark, to); }
};

template <typename Rules>
class Straight final : public Bridge {
public:
    std::size_t convert(std::string_view bytes, std::string& out) override { return straight<Rules>(bytes, out); }

    void finish(bool cut, std::string& out) override
    {
        if (cut) {
            std::array<char, Rules::per_byte> bytes;  // only what mark wrote is appended
            out.append(bytes.data(), written(bytes.data(), Rules::mark(bytes.data())));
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
