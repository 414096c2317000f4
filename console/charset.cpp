// charset.cpp: streaming conversion through glibc's iconv, in two stages.
//
// Every conversion decodes the source charset to UTF-32 and encodes that to
// the target. Splitting it there is what tells the two kinds of fault apart:
// the first stage fails only on malformed bytes, the second only on a
// character the target lacks, and in UTF-32 every character is exactly one
// four-byte unit, so exactly one character is skipped for it.
#include "console/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "bytes.h"

namespace console {

// ---- constants ------------------------------------------------------------

namespace {

constexpr const char* utf32 = "UTF-32LE";
constexpr std::size_t utf32_unit = 4;
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t question_mark = '?';
constexpr char no_form_mark = '?';
constexpr std::string_view gbk = "GBK";
// Room iconv gets for what it writes per input byte; E2BIG asks for more.
constexpr std::size_t room_per_byte = 4;
constexpr std::size_t room_extra = 16;

const iconv_t no_handle = reinterpret_cast<iconv_t>(-1);

// ---- helpers --------------------------------------------------------------

bool is_high_gbk_trail(unsigned char c)
{
    return c >= 0x80 && c <= 0xFE;
}

// iconv reports an unassigned GBK pair at its lead byte. A second byte that
// is ASCII stays a character of its own (a lone lead before a space, say);
// one above ASCII belongs to the pair, which would otherwise lead the next
// character astray.
std::size_t gbk_malformed_length(std::string_view rest)
{
    if (rest.size() >= 2 && bytes::is_gbk_lead(static_cast<unsigned char>(rest[0])) &&
        is_high_gbk_trail(static_cast<unsigned char>(rest[1]))) {
        return 2;
    }
    return 1;
}

std::size_t one_byte(std::string_view)
{
    return 1;
}

void append_utf32(std::string& out, char32_t c)
{
    for (std::size_t i = 0; i < utf32_unit; ++i) {
        out += static_cast<char>((c >> (8 * i)) & 0xFF);
    }
}

// Converts as much of `in` as iconv will, appending to `out` and advancing
// `in` past what was used. Returns 0 when all of it went through, otherwise
// the errno iconv stopped with (EILSEQ or EINVAL).
int convert_some(void* cd, std::string_view& in, std::string& out)
{
    for (;;) {
        const std::size_t old = out.size();
        out.resize(old + in.size() * room_per_byte + room_extra);
        // iconv's input pointer is not const, but it never writes through it.
        char* src = const_cast<char*>(in.data());
        std::size_t left = in.size();
        char* dst = out.data() + old;
        std::size_t room = out.size() - old;
        const std::size_t result = iconv(static_cast<iconv_t>(cd), &src, &left, &dst, &room);
        out.resize(static_cast<std::size_t>(dst - out.data()));
        in = std::string_view(src, left);
        if (result != static_cast<std::size_t>(-1)) {
            return 0;
        }
        if (errno != E2BIG) {
            return errno;
        }
    }
}

// Brings a handle back to its initial shift state, appending what that takes.
void reset_state(void* cd, std::string& out)
{
    const std::size_t old = out.size();
    out.resize(old + room_extra);
    char* dst = out.data() + old;
    std::size_t room = room_extra;
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &dst, &room);
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

}  // namespace

// ---- the converter --------------------------------------------------------

void Converter::Closer::operator()(void* cd) const
{
    iconv_close(static_cast<iconv_t>(cd));
}

std::optional<Converter> Converter::open(const Conversion& conversion)
{
    const std::string from(conversion.from);
    const std::string to(conversion.to);
    // A handle owns only what iconv_open really opened: -1 is none.
    const iconv_t decode_cd = iconv_open(utf32, from.c_str());
    if (decode_cd == no_handle) {
        return std::nullopt;
    }
    Handle decoder(decode_cd);
    const iconv_t encode_cd = iconv_open(to.c_str(), utf32);
    if (encode_cd == no_handle) {
        return std::nullopt;
    }
    Handle encoder(encode_cd);
    return Converter(std::move(decoder), std::move(encoder), conversion);
}

Converter::Converter(Handle decode, Handle encode, const Conversion& conversion)
    : decode_(std::move(decode)),
      encode_(std::move(encode)),
      malformed_mark_(conversion.malformed_mark),
      malformed_length_(conversion.malformed_length)
{
}

std::string Converter::feed(std::string_view bytes)
{
    held_ += bytes;
    std::string_view in = held_;
    while (!in.empty()) {
        const int fault = convert_some(decode_.get(), in, decoded_);
        if (fault == 0 || fault == EINVAL) {
            break;  // all used, or a split character waits for its rest
        }
        in.remove_prefix(std::clamp<std::size_t>(malformed_length_(in), 1, in.size()));
        append_utf32(decoded_, malformed_mark_);
    }
    held_ = std::string(in);
    std::string out;
    encode(out);
    return out;
}

std::string Converter::finish()
{
    if (!held_.empty()) {
        held_.clear();
        append_utf32(decoded_, malformed_mark_);
    }
    reset_state(decode_.get(), decoded_);
    std::string out;
    encode(out);
    reset_state(encode_.get(), out);
    return out;
}

void Converter::encode(std::string& out)
{
    std::string_view in = decoded_;
    while (!in.empty()) {
        const int fault = convert_some(encode_.get(), in, out);
        if (fault == 0 || fault == EINVAL) {
            break;  // EINVAL cannot come from whole UTF-32 units; keep them if it did
        }
        in.remove_prefix(std::min(utf32_unit, in.size()));
        out += no_form_mark;
    }
    decoded_ = std::string(in);
}

// ---- public functions -----------------------------------------------------

std::optional<Converter> screen_converter(std::string_view charset)
{
    return Converter::open({gbk, charset, replacement_character, gbk_malformed_length});
}

std::optional<Converter> keyboard_converter(std::string_view charset)
{
    return Converter::open({charset, gbk, question_mark, one_byte});
}

// ---- bridging the console -------------------------------------------------

ConvertingSource::ConvertingSource(Source& inner, Converter converter)
    : inner_(inner), converter_(std::move(converter))
{
}

std::size_t ConvertingSource::read(char* buf, std::size_t cap)
{
    // A piece that is only the start of a character yields nothing yet; the
    // console wants at least one byte, so read on.
    while (taken_ == ready_.size()) {
        if (ended_) {
            return 0;
        }
        std::array<char, bytes::read_chunk> raw{};
        const std::size_t n = inner_.read(raw.data(), raw.size());
        if (n == 0) {
            ended_ = true;
            ready_ = converter_.finish();
        } else {
            ready_ = converter_.feed(std::string_view(raw.data(), n));
        }
        taken_ = 0;
    }
    const std::size_t n = std::min(cap, ready_.size() - taken_);
    std::memcpy(buf, ready_.data() + taken_, n);
    taken_ += n;
    return n;
}

ConvertingSink::ConvertingSink(Sink& inner, Converter converter)
    : inner_(inner), converter_(std::move(converter))
{
}

void ConvertingSink::write(std::string_view bytes)
{
    const std::string out = converter_.feed(bytes);
    if (!out.empty()) {
        inner_.write(out);
    }
}

void ConvertingSink::finish()
{
    const std::string out = converter_.finish();
    if (!out.empty()) {
        inner_.write(out);
    }
}

}  // namespace console
