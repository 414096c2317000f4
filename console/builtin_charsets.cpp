// builtin_charsets.cpp: GBK by table lookups and UTF-8 by its bit rules,
// each a loop over a whole run, and GBK straight into UTF-8 for the screen.
#include "console/builtin_charsets.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "bytes.h"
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
constexpr char32_t three_bytes_end = 0x10000;
constexpr char32_t code_points_end = 0x110000;
constexpr std::size_t longest_utf8 = 4;
constexpr std::size_t longest_gbk = 2;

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

// Room for `extra` more bytes at the end of `out`; where they start. The
// loops write through a pointer of their own, so that a byte stored is not
// taken to change the string, and cut `out` back to what they wrote.
char* grow(std::string& out, std::size_t extra)
{
    const std::size_t start = out.size();
    out.resize(start + extra);
    return out.data() + start;
}

void cut_back(std::string& out, const char* end)
{
    out.resize(static_cast<std::size_t>(end - out.data()));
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
struct Character {
    std::size_t length;
    char32_t code;
};

// ---- GBK --------------------------------------------------------------------

inline Character gbk_at(std::string_view bytes, std::size_t i)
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

inline Character utf8_at(std::string_view bytes, std::size_t i)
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

// Writes the UTF-8 form of a code point at `to`; where it ends, or nullptr,
// with nothing written, for a surrogate or what lies past U+10FFFF.
inline char* put_utf8(char32_t code, char* to)
{
    if (code < ascii_end) {
        *to++ = static_cast<char>(code);
        return to;
    }
    if (code < three_bytes_end) {
        return is_surrogate(code) ? nullptr : put_utf8_bmp(code, to);
    }
    if (code >= code_points_end) {
        return nullptr;
    }
    *to++ = static_cast<char>(0xF0U | (code >> (3 * payload_bits)));
    *to++ = continuation(code >> (2 * payload_bits));
    *to++ = continuation(code >> payload_bits);
    *to++ = continuation(code);
    return to;
}

// ---- straight conversions ---------------------------------------------------

// Writes a code point by `put`, or the substitution's marks for it; where
// it ends.
template <char* (*put)(char32_t, char*)>
char* put_or_marks(char32_t code, const Substitution& substitution, char* to)
{
    char* const end = put(code, to);
    return end != nullptr ? end : std::fill_n(to, substitution.no_form_marks(code), '?');
}

// Walks the characters of `bytes` up to one only the start of which is
// there, handing each ASCII byte to `ascii` and each other character (by
// `at`) to `other`; the number of bytes taken.
template <Character (*at)(std::string_view, std::size_t), typename Ascii, typename Other>
std::size_t walk(std::string_view bytes, Ascii ascii, Other other)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char first = byte_at(bytes, i);
        if (first < ascii_end) {
            ascii(first);
            ++i;
            continue;
        }
        const Character c = at(bytes, i);
        if (c.length == 0) {
            break;
        }
        other(c);
        i += c.length;
    }
    return i;
}

// GBK straight into UTF-8: what the screen shows.
std::size_t gbk_to_utf8(std::string_view bytes, const Substitution& substitution, std::string& out)
{
    // A GBK byte becomes at most one code point or mark, of up to four bytes.
    char* to = grow(out, longest_utf8 * bytes.size());
    const std::size_t taken = walk<gbk_at>(
        bytes, [&to](unsigned char b) { *to++ = static_cast<char>(b); },
        [&to, &substitution](Character c) {
            if (c.code != 0) {
                to = put_utf8_bmp(c.code, to);
                return;
            }
            for (std::size_t m = 0; m < c.length; ++m) {
                to = put_or_marks<put_utf8>(substitution.malformed_mark, substitution, to);
            }
        });
    cut_back(out, to);
    return taken;
}

// UTF-8 straight into GBK: what the keyboard sends the program.
std::size_t utf8_to_gbk(std::string_view bytes, const Substitution& substitution, std::string& out)
{
    // A character of n bytes becomes at most two GBK bytes or marks, a
    // malformed byte one mark.
    char* to = grow(out, longest_gbk * bytes.size());
    const std::size_t taken = walk<utf8_at>(
        bytes, [&to](unsigned char b) { *to++ = static_cast<char>(b); },
        [&to, &substitution](Character c) {
            to = put_or_marks<put_gbk>(c.code != 0 ? c.code : substitution.malformed_mark, substitution, to);
        });
    cut_back(out, to);
    return taken;
}

// ---- the charsets -----------------------------------------------------------

// Decodes a run by `at`, for a charset whose bytes below 0x80 are ASCII.
template <Character (*at)(std::string_view, std::size_t)>
Charset::Run decode_by(std::string_view bytes, char32_t malformed, std::span<char32_t> codes)
{
    char32_t* out = codes.data();
    const std::size_t taken = walk<at>(
        bytes, [&out](unsigned char b) { *out++ = b; },
        [&out, malformed](Character c) {
            if (c.code != 0) {
                *out++ = c.code;
            } else {
                out = std::fill_n(out, c.length, malformed);
            }
        });
    return {taken, static_cast<std::size_t>(out - codes.data())};
}

// Encodes a run by `put`, up to the first code point it has no form for.
template <char* (*put)(char32_t, char*)>
std::size_t encode_by(std::u32string_view codes, std::size_t longest, std::string& out)
{
    char* to = grow(out, longest * codes.size());
    std::size_t taken = 0;
    for (; taken < codes.size(); ++taken) {
        char* const end = put(codes[taken], to);
        if (end == nullptr) {
            break;
        }
        to = end;
    }
    cut_back(out, to);
    return taken;
}

// Both charsets in one class, so that one finds the other for the straight
// conversions.
class Builtin final : public Charset {
public:
    enum class Kind { gbk, utf8 };

    explicit Builtin(Kind kind) : kind_(kind) {}

    Run decode_run(std::string_view bytes, char32_t malformed, std::span<char32_t> codes) override
    {
        return kind_ == Kind::gbk ? decode_by<gbk_at>(bytes, malformed, codes)
                                  : decode_by<utf8_at>(bytes, malformed, codes);
    }

    std::size_t encode_run(std::u32string_view codes, std::string& out) override
    {
        return kind_ == Kind::gbk ? encode_by<put_gbk>(codes, longest_gbk, out)
                                  : encode_by<put_utf8>(codes, longest_utf8, out);
    }

    Straight straight_to(const Charset& to) const override
    {
        const auto* other = dynamic_cast<const Builtin*>(&to);
        if (other == nullptr || other->kind_ == kind_) {
            return nullptr;
        }
        return kind_ == Kind::gbk ? gbk_to_utf8 : utf8_to_gbk;
    }

private:
    Kind kind_;
};

}  // namespace

std::unique_ptr<Charset> builtin_gbk()
{
    return std::make_unique<Builtin>(Builtin::Kind::gbk);
}

std::unique_ptr<Charset> builtin_utf8()
{
    return std::make_unique<Builtin>(Builtin::Kind::utf8);
}

}  // namespace console
