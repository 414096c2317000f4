// bridge_harness.cpp: one input through the bridge, whole and in pieces,
// checked against references of its own: a strict UTF-8 decoder, iconv
// straight between GBK and UTF-32, and wcwidth in C.UTF-8.
#include "fuzz/bridge_harness.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <utility>

#include "bytes.h"
#include "console/charset.h"
#include "platform/charset_posix.h"

namespace fuzz {

// ---- constants --------------------------------------------------------------

namespace {

// Turns one fuzz input into a direction, a list of cuts and a byte stream, then sends the stream
// through the bridge as a single feed, as a feed per piece, and through the console's bridging
// source or sink. The single feed is the baseline: the other two results must equal it byte for
// byte. It is then compared itself with what independent references predict, by line width for the
// keyboard and by exact code points for the screen. Mismatches are gathered as sentences and
// handed back to the caller. The iconv handles and the locale behind the references are opened
// once and shared by all inputs.
constexpr std::size_t max_cuts = 16;
constexpr char32_t replacement = 0xFFFD;
constexpr char32_t last_code_point = 0x10FFFF;
// Both directions are opened for this charset, and the checks rest on it: decode_utf8 reads the
// keyboard's input and the screen's output.
constexpr std::string_view terminal = "UTF-8";

// ---- the input --------------------------------------------------------------

struct Input {
    bool screen = false;
    std::vector<std::size_t> cuts;
    std::string_view stream;
};

// Byte 0 gives the direction in its lowest bit, byte 1 modulo 16 the number of cuts, then comes
// one byte per cut, and what is left is the stream. So 01 02 03 00 61 62 is a screen input with
// cuts 3 and 0 and the stream "ab". Input that runs out early leaves defaults: no cuts, or an
// empty stream.
Input parse(std::string_view data)
{
    Input in;
    in.screen = !data.empty() && (static_cast<unsigned char>(data[0]) & 1U) != 0;
    data.remove_prefix(std::min<std::size_t>(1, data.size()));
    const std::size_t count = data.empty() ? 0 : static_cast<unsigned char>(data[0]) % max_cuts;
    data.remove_prefix(std::min<std::size_t>(1, data.size()));
    for (std::size_t i = 0; i < count && !data.empty(); ++i) {
        in.cuts.push_back(static_cast<unsigned char>(data[0]));
        data.remove_prefix(1);
    }
    in.stream = data;
    return in;
}

// The stream cut into pieces by the cut lengths, in turn; once a whole
// round of them takes nothing, the rest is one piece.
std::vector<std::string_view> pieces(const Input& in)
{
    // Cuts 0 and 2 split "abcde" into "", "ab", "", "cd", "", "e". The empty pieces are kept on
    // purpose of the cut list, so zero-length feeds and writes are exercised too.
    std::vector<std::string_view> out;
    std::string_view rest = in.stream;
    while (!rest.empty()) {
        bool took = false;
        for (const std::size_t cut : in.cuts) {
            const std::size_t n = std::min(cut, rest.size());
            out.push_back(rest.substr(0, n));
            rest.remove_prefix(n);
            took = took || n > 0;
        }
        // Without cuts, or with zeros alone, a round never shortens the rest; taking it whole here
        // is what ends the outer loop.
        if (!took) {
            out.push_back(rest);
            rest = {};
        }
    }
    return out;
}

// ---- references -------------------------------------------------------------

// Strict UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text)
{
    // E4 B8 AD, for example, starts as 4, becomes 0x138 with the second byte and 0x4E2D with the
    // third. One bad sequence rejects the entire text, since callers need every code point or
    // none.
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (b < 0x80) {
            length = 1;
            code = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1FU;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0FU;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07U;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text is refused without indexing past it.
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0U) != 0x80) {
                return std::nullopt;
            }
            code = (code << 6U) | (c & 0x3FU);
        }
        // The lead byte ranges already exclude C0, C1 and F5 upwards; this catches what they let
        // through, such as E0 80 80 (below 0x800), ED A0 80 (a surrogate) and F4 90 80 80
        // (0x110000).
        if (code < least || code > last_code_point || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        out += code;
        i += length;
    }
    return out;
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Iconv = std::unique_ptr<void, IconvCloser>;

Iconv open_iconv(const char* to, const char* from)
{
    const iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1, not as null. Mapping it to null keeps the deleter from
    // closing an invalid handle and lets usable() test the pointer.
    return Iconv(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

// The whole of `in` converted in one call, or nullopt when iconv refuses
// any of it.
std::optional<std::string> convert_all(void* cd, std::string_view in)
{
    // The handle is shared across calls, so it is put back in its initial state first; a
    // conversion that failed earlier must not affect this one.
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    // Enough for the single characters the callers pass; output that does not fit makes iconv fail
    // and so gives nullopt.
    std::array<char, 16> buf{};
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char* dst = buf.data();
    std::size_t room = buf.size();
    if (iconv(static_cast<iconv_t>(cd), &src, &left, &dst, &room) == static_cast<std::size_t>(-1) || left != 0) {
        return std::nullopt;
    }
    return std::string(buf.data(), dst);
}

struct LocaleFreer {
    void operator()(locale_t l) const { freelocale(l); }
};

class References {
public:
    References()
        : to_gbk_(open_iconv("GBK", "UTF-32LE")),
          from_gbk_(open_iconv("UTF-32LE", "GBK")),
          utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    {
    }

    // Has to be true before the other members are called, as they use the handles and the locale
    // unchecked.
    bool usable() const { return to_gbk_ && from_gbk_ && utf8_; }

    // The GBK bytes a code point takes, if GBK has it.
    std::optional<std::size_t> gbk_length(char32_t code) const
    {
        // UTF-32LE wants the lowest byte first: U+4E2D goes in as 2D 4E 00 00. Naming the byte
        // order also keeps a byte order mark out of the conversion.
        std::array<char, 4> unit{};
        for (std::size_t i = 0; i < unit.size(); ++i) {
            unit[i] = static_cast<char>((code >> (8 * i)) & 0xFFU);
        }
        const std::optional<std::string> bytes = convert_all(to_gbk_.get(), {unit.data(), unit.size()});
        // A code point iconv passes over gives a length of 0, which is a value and differs from
        // nullopt, meaning that iconv refused it.
        return bytes ? std::optional<std::size_t>(bytes->size()) : std::nullopt;
    }

    // The code point of one whole GBK character, if these bytes are one.
    std::optional<char32_t> gbk_character(std::string_view bytes) const
    {
        const std::optional<std::string> unit = convert_all(from_gbk_.get(), bytes);
        // Exactly one UTF-32 unit counts as a character; an empty result or several code points do
        // not.
        if (!unit || unit->size() != 4) {
            return std::nullopt;
        }
        char32_t code = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            code |= char32_t{static_cast<unsigned char>((*unit)[i])} << (8 * i);
        }
        return code;
    }

    std::size_t columns(char32_t code) const
    {
        // wcwidth follows the thread's current locale, so C.UTF-8 is put in place for this one
        // call and the previous locale restored at once, leaving the bridge's own code unaffected.
        const locale_t old = uselocale(utf8_.get());
        const int width = wcwidth(static_cast<wchar_t>(code));
        uselocale(old);
        // wcwidth gives -1 for what it cannot print; such characters count as one column, the same
        // rule console::columns states.
        return width < 0 ? 1 : static_cast<std::size_t>(width);
    }

private:
    Iconv to_gbk_;
    Iconv from_gbk_;
    std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFreer> utf8_;
};

const References& references()
{
    static const References r;
    return r;
}

// ---- the bridge, three ways -------------------------------------------------

console::Converter converter(bool screen)
{
    std::optional<console::Converter> c =
        screen ? platform::screen_converter(terminal) : platform::keyboard_converter(terminal);
    return std::move(*c);
}

std::string whole(bool screen, std::string_view stream)
{
    console::Converter c = converter(screen);
    std::string out = c.feed(stream);
    // finish() comes after the last feed, and its bytes belong to the result: a character left
    // split at the end of the stream is settled there.
    return out + c.finish();
}

// Uses a new converter, as whole() does, so a difference between the two results can only come
// from where the stream was cut.
std::string fed(bool screen, const std::vector<std::string_view>& parts)
{
    console::Converter c = converter(screen);
    std::string out;
    for (const std::string_view part : parts) {
        out += c.feed(part);
    }
    return out + c.finish();
}

class PiecesSource final : public console::Source {
public:
    explicit PiecesSource(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}
    std::size_t read(char* buf, std::size_t cap) override
    {
        // An empty piece would read as the end: pass it by.
        while (next_ < parts_.size() && parts_[next_].empty()) {
            ++next_;
        }
        if (next_ == parts_.size()) {
            return 0;
        }
        std::string_view& part = parts_[next_];
        const std::size_t n = std::min(cap, part.size());
        std::memcpy(buf, part.data(), n);
        // A piece larger than cap is shortened in place and continues on the next read, so one
        // read never joins two pieces.
        part.remove_prefix(n);
        return n;
    }

private:
    std::vector<std::string_view> parts_;
    std::size_t next_ = 0;
};

class CollectingSink final : public console::Sink {
public:
    void write(std::string_view bytes) override { data += bytes; }
    std::string data;
};

// Through the console's own bridging source or sink: the pieces as the
// inner stream's reads or as the writes, and reads as large as the cuts say.
std::string bridged(const Input& in, const std::vector<std::string_view>& parts)
{
    if (in.screen) {
        CollectingSink screen;
        console::ConvertingSink sink(screen, converter(true));
        for (const std::string_view part : parts) {
            sink.write(part);
        }
        sink.finish();
        return screen.data;
    }
    PiecesSource keys(parts);
    console::ConvertingSource source(keys, converter(false));
    std::string out;
    std::array<char, 256> buf{};
    for (std::size_t turn = 0;; ++turn) {
        // Cuts are reused in turn as read sizes, shifted to 1 to 256: a cut of 0 reads one byte,
        // 255 fills the buffer. A size of 0 never occurs, so a read that returns 0 can be taken as
        // the end.
        const std::size_t cap = in.cuts.empty() ? buf.size() : 1 + in.cuts[turn % in.cuts.size()] % buf.size();
        const std::size_t n = source.read(buf.data(), std::min(cap, buf.size()));
        if (n == 0) {
            return out;
        }
        out.append(buf.data(), n);
    }
}

// ---- the checks -------------------------------------------------------------

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        out.push_back(text.substr(0, end));
        // The line feed is dropped with its line, and the inner min covers a last line without
        // one. "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

void check_keyboard(std::string_view stream, const std::string& gbk, std::vector<std::string>& problems)
{
    const References& r = references();
    const std::vector<std::string_view> typed = lines(stream);
    const std::vector<std::string_view> got = lines(gbk);
    // Lines are paired by index below, which means nothing once a line feed was lost or added,
    // hence the early return.
    if (std::count(stream.begin(), stream.end(), '\n') != std::count(gbk.begin(), gbk.end(), '\n')) {
        problems.emplace_back("keyboard: the GBK text has another number of line feeds");
        return;
    }
    for (std::size_t i = 0; i < typed.size() && i < got.size(); ++i) {
        const std::optional<std::u32string> codes = decode_utf8(typed[i]);
        // No width is predicted for a line that is not valid UTF-8; its neighbours are still
        // checked.
        if (!codes) {
            continue;
        }
        std::size_t width = 0;
        for (const char32_t code : *codes) {
            // A character GBK has counts its GBK bytes, any other its screen columns. "a", U+4E2D
            // and U+1F600 add up to 1 + 2 + 2 = 5 bytes. Only the length is compared, not which
            // bytes stand in for a character.
            width += r.gbk_length(code).value_or(r.columns(code));
        }
        if (got[i].size() != width) {
            problems.push_back("keyboard: line " + std::to_string(i + 1) + " fills " + std::to_string(width) +
                               " columns but became " + std::to_string(got[i].size()) + " GBK bytes");
        }
    }
}

// What the screen must show for GBK bytes, one code point per unit.
std::u32string expected_screen(std::string_view gbk)
{
    const References& r = references();
    std::u32string out;
    std::size_t i = 0;
    while (i < gbk.size()) {
        const auto b = static_cast<unsigned char>(gbk[i]);
        if (b < 0x80) {
            out += char32_t{b};
            ++i;
            continue;
        }
        // A lead byte is tried together with its follower; a lead byte at the very end, or a byte
        // that leads nothing, is tried alone.
        const std::size_t length = bytes::is_gbk_lead(b) && i + 1 < gbk.size() ? 2 : 1;
        if (const std::optional<char32_t> code = r.gbk_character(gbk.substr(i, length))) {
            out += *code;
            i += length;
            continue;
        }
        const std::size_t bad = bytes::gbk_malformed_length(gbk.substr(i));
        // One replacement mark is expected per malformed byte, not one per malformed run.
        out.append(bad, replacement);
        i += bad;
    }
    return out;
}

void check_screen(std::string_view stream, const std::string& shown, std::vector<std::string>& problems)
{
    const std::optional<std::u32string> codes = decode_utf8(shown);
    if (!codes) {
        problems.emplace_back("screen: the output is not valid UTF-8");
        return;
    }
    const std::u32string expected = expected_screen(stream);
    if (*codes != expected) {
        // The four-iterator form stops at the shorter text, so when one is a prefix of the other
        // the reported position is the shorter one's length.
        const auto [a, b] = std::mismatch(codes->begin(), codes->end(), expected.begin(), expected.end());
        problems.push_back("screen: " + std::to_string(codes->size()) + " characters shown for " +
                           std::to_string(expected.size()) + " expected; first difference at character " +
                           std::to_string(a - codes->begin()));
    }
}

}  // namespace

// ---- public functions -------------------------------------------------------

std::vector<std::string> check_bridge(std::string_view input)
{
    std::vector<std::string> problems;
    // Missing references count as a problem, so a machine without them fails visibly instead of
    // passing every input unchecked.
    if (!references().usable()) {
        problems.emplace_back("the references cannot be opened (iconv GBK, the C.UTF-8 locale)");
        return problems;
    }
    const Input in = parse(input);
    const std::vector<std::string_view> parts = pieces(in);
    const std::string all = whole(in.screen, in.stream);
    if (fed(in.screen, parts) != all) {
        problems.emplace_back("fed in pieces, the stream converts otherwise than whole");
    }
    if (bridged(in, parts) != all) {
        problems.emplace_back(in.screen ? "through the bridging sink, the stream converts otherwise than whole"
                                        : "through the bridging source, the stream converts otherwise than whole");
    }
    if (in.screen) {
        check_screen(in.stream, all, problems);
    } else {
        check_keyboard(in.stream, all, problems);
    }
    return problems;
}

}  // namespace fuzz
