// gbk_table: writes the tables of the built-in GBK charset (see
// console/gbk_table.h) from this machine's iconv, as C++ initialisers.
//
// It checks the rules the built-in charset relies on and fails when iconv
// breaks one: a byte below 0x80 is that ASCII character both ways, a lead
// byte alone is only the start of a character, a byte that is no lead byte
// is one character or none, a two-byte code is one character or none (and
// none when its second byte is no trail byte), no character is a surrogate
// (so that its UTF-8 form is two or three bytes), and nothing from U+10000 on
// has a GBK form, but for one range of code points that iconv passes over
// without a word (glibc: the tag characters), which is written out too.
//
// Usage: gbk_table OUTPUT
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/gbk_table.h"

namespace {

constexpr char32_t surrogates_first = 0xD800;
constexpr char32_t surrogates_last = 0xDFFF;
constexpr char32_t code_points_end = 0x110000;
constexpr std::size_t utf32_unit = 4;
constexpr std::size_t values_per_line = 16;
constexpr unsigned payload_bits = 6;
constexpr unsigned payload_mask = 0x3F;
constexpr unsigned continuation_bits = 0x80;
constexpr char32_t two_bytes_end = 0x800;

struct Result {
    int fault = 0;          // errno of the call, 0 when it converted everything
    std::size_t used = 0;   // input bytes taken
    std::string out;
};

Result convert(iconv_t cd, std::string_view in)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string input(in);
    std::array<char, 16> buf{};
    char* src = input.data();
    std::size_t left = input.size();
    char* dst = buf.data();
    std::size_t room = buf.size();
    Result r;
    if (iconv(cd, &src, &left, &dst, &room) == static_cast<std::size_t>(-1)) {
        r.fault = errno;
    }
    r.used = input.size() - left;
    r.out.assign(buf.data(), dst);
    return r;
}

std::string utf32(char32_t code)
{
    std::string unit(utf32_unit, '\0');
    for (std::size_t i = 0; i < utf32_unit; ++i) {
        unit[i] = static_cast<char>((code >> (8 * i)) & 0xFFU);
    }
    return unit;
}

// The one code point `bytes` decode to whole; 0 when iconv finds them no
// character at their start; nullopt for any other answer.

std::optional<char32_t> decoded(iconv_t cd, std::string_view bytes)
{
    const Result r = convert(cd, bytes);
    if (r.fault == EILSEQ && r.used == 0) {
        return 0;
    }
    if (r.fault != 0 || r.used != bytes.size() || r.out.size() != utf32_unit) {
        return std::nullopt;
    }
    char32_t code = 0;
    for (std::size_t i = 0; i < utf32_unit; ++i) {
        code |= char32_t{static_cast<unsigned char>(r.out[i])} << (8 * i);
    }
    return code;
}

// Whether a decoded answer is one the tables can keep and the built-in
// charset can write as UTF-8: none, or a code point from 0x80 to 0xFFFF
// that is no surrogate.
bool keepable(const std::optional<char32_t>& code)
{
    if (!code) {
        return false;
    }
    const bool surrogate = *code >= surrogates_first && *code <= surrogates_last;
    return *code == 0 || (*code >= gbk_table::high_first && *code < gbk_table::encoded_end && !surrogate);
}

// What iconv makes of a code point as the tables keep it: its GBK code, 0
// for none, passed over for nothing at all; nullopt for an answer the
// tables cannot hold.
constexpr std::uint32_t passed_over = 0x10000;

std::optional<std::uint32_t> encoded(iconv_t cd, char32_t code)
{
    const Result r = convert(cd, utf32(code));
    if (r.fault == EILSEQ) {
        return 0;
    }
    if (r.fault == 0 && r.out.empty()) {
        return passed_over;
    }
    if (r.fault != 0 || r.out.size() > 2) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : r.out) {
        value = (value << 8U) | static_cast<unsigned char>(c);
    }
    return value;
}

bool fail(const std::string& what)
{
    std::cerr << "gbk_table: iconv's GBK " << what << "\n";
    return false;
}

struct Tables {
    std::vector<std::uint32_t> single;
    std::vector<std::uint32_t> pairs;
    std::vector<std::uint32_t> block_numbers;
    std::vector<std::uint32_t> block_codes;
    char32_t passed_first = 1;  // the range iconv passes over; none while first > last
    char32_t passed_last = 0;
};

std::string hex(unsigned value)
{
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%X", value);
    return text.data();
}

bool fill_decoding(iconv_t decode, Tables& t)
{
    for (unsigned b = 0; b < gbk_table::high_first; ++b) {
        if (decoded(decode, std::string(1, static_cast<char>(b))) != b) {
            return fail("does not decode the ASCII byte " + hex(b) + " as itself");
        }
    }
    for (unsigned b = gbk_table::high_first; b <= 0xFF; ++b) {
        const std::string alone(1, static_cast<char>(b));
        if (bytes::is_gbk_lead(static_cast<unsigned char>(b))) {
            if (convert(decode, alone).fault != EINVAL) {
                return fail("takes the lead byte " + hex(b) + " alone for more than the start of a character");
            }
            t.single.push_back(0);
            continue;
        }
        const std::optional<char32_t> code = decoded(decode, alone);
        if (!keepable(code)) {
            return fail("decodes the byte " + hex(b) + " otherwise than as one character or none");
        }
        t.single.push_back(*code);
    }
    t.pairs.assign(gbk_table::pair_slots, 0);
    for (unsigned lead = gbk_table::lead_first; lead <= gbk_table::lead_last; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::optional<char32_t> code = decoded(decode, pair);
            const bool trail_byte = gbk_table::trail_column(trail) != gbk_table::trails;
            if (!keepable(code) || (!trail_byte && *code != 0)) {
                return fail("decodes the pair " + hex(lead) + " " + hex(trail) + " otherwise than the tables can keep");
            }
            if (trail_byte) {
                t.pairs[gbk_table::pair_slot(lead, trail)] = *code;
            }
        }
    }
    return true;
}

bool fill_encoding(iconv_t encode, Tables& t)
{
    std::vector<std::uint16_t> codes(gbk_table::encoded_end, 0);
    for (char32_t code = 0; code < code_points_end; ++code) {
        if (code >= surrogates_first && code <= surrogates_last) {
            continue;
        }
        const std::optional<std::uint32_t> gbk = encoded(encode, code);
        if (!gbk) {
            return fail("encodes U+" + hex(code) + " otherwise than as one or two bytes");
        }
        if (*gbk == passed_over) {
            if (t.passed_first > t.passed_last) {
                t.passed_first = code;
            } else if (t.passed_last != code - 1) {
                return fail("passes over more than one range of code points, U+" + hex(code) + " among them");
            }
            t.passed_last = code;
            continue;
        }
        if (code < gbk_table::high_first ? *gbk != code : (*gbk != 0 && code >= gbk_table::encoded_end)) {
            return fail("encodes U+" + hex(code) + " otherwise than the tables can keep");
        }
        if (code < gbk_table::encoded_end) {
            codes[code] = static_cast<std::uint16_t>(code < gbk_table::high_first ? 0 : *gbk);
        }
    }
    t.block_codes.assign(gbk_table::block_size, 0);  // block 0: none
    for (std::size_t block = 0; block < gbk_table::blocks; ++block) {
        const auto first = codes.begin() + static_cast<std::ptrdiff_t>(block * gbk_table::block_size);
        const std::vector<std::uint16_t> these(first, first + static_cast<std::ptrdiff_t>(gbk_table::block_size));
        bool any = false;
        for (const std::uint16_t c : these) {
            any = any || c != 0;
        }
        if (!any) {
            t.block_numbers.push_back(0);
            continue;
        }
        t.block_numbers.push_back(static_cast<std::uint32_t>(t.block_codes.size() / gbk_table::block_size));
        t.block_codes.insert(t.block_codes.end(), these.begin(), these.end());
    }
    return true;
}

// Each decoding slot as it is kept: the UTF-8 form of its code point, two
// or three bytes (keepable() saw to it) from the lowest up, and their
// number in the top byte; 0 where the slot holds none.
std::vector<std::uint32_t> utf8_slots(const std::vector<std::uint32_t>& codes)
{
    std::vector<std::uint32_t> slots;
    for (const std::uint32_t code : codes) {
        std::uint32_t slot = 0;
        if (code != 0 && code < two_bytes_end) {
            slot = (0xC0U | (code >> payload_bits)) | ((continuation_bits | (code & payload_mask)) << 8U) |
                   (2U << gbk_table::utf8_length_shift);
        } else if (code != 0) {
            slot = (0xE0U | (code >> (2 * payload_bits))) |
                   ((continuation_bits | ((code >> payload_bits) & payload_mask)) << 8U) |
                   ((continuation_bits | (code & payload_mask)) << 16U) | (3U << gbk_table::utf8_length_shift);
        }
        slots.push_back(slot);
    }
    return slots;
}

void write_array(std::ostream& os, const char* type, const char* name, const std::string& size,
                 const std::vector<std::uint32_t>& values)
{
    os << "constexpr std::array<" << type << ", " << size << "> " << name << "{{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        os << (i % values_per_line == 0 ? "\n    " : " ") << hex(values[i]) << ",";
    }
    os << "\n}};\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: gbk_table OUTPUT\n";
        return 2;
    }
    const iconv_t decode = iconv_open("UTF-32LE", "GBK");
    const iconv_t encode = iconv_open("GBK", "UTF-32LE");
    if (decode == reinterpret_cast<iconv_t>(-1) || encode == reinterpret_cast<iconv_t>(-1)) {
        std::cerr << "gbk_table: no conversion between GBK and UTF-32 available\n";
        return 1;
    }
    Tables t;
    const bool filled = fill_decoding(decode, t) && fill_encoding(encode, t);
    iconv_close(decode);
    iconv_close(encode);
    if (!filled) {
        return 1;
    }
    std::ofstream os(argv[1], std::ios::binary);
    os << "// Generated by gbk_table from the build machine's iconv; do not edit.\n";
    write_array(os, "std::uint32_t", "single_utf8", "gbk_table::single_slots", utf8_slots(t.single));
    write_array(os, "std::uint32_t", "pair_utf8", "gbk_table::pair_slots", utf8_slots(t.pairs));
    write_array(os, "std::uint16_t", "block_numbers", "gbk_table::blocks", t.block_numbers);
    write_array(os, "std::uint16_t", "block_codes", std::to_string(t.block_codes.size()), t.block_codes);
    os << "constexpr char32_t passed_first = " << hex(t.passed_first) << ";\n";
    os << "constexpr char32_t passed_last = " << hex(t.passed_last) << ";\n";
    return os ? 0 : 1;
}
