// charset_posix.cpp: the locale's charset, and the charsets other than GBK
// and UTF-8 through glibc's iconv, one character at a time by way of UTF-32.
#include "platform/charset_posix.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <utility>

#include "console/builtin_charsets.h"

namespace platform {

// ---- constants ------------------------------------------------------------

namespace {

// In the order setlocale itself consults them for LC_CTYPE.
constexpr std::array<const char*, 3> locale_variables{"LC_ALL", "LC_CTYPE", "LANG"};

// Charset names as compared: upper case, letters and digits only, so that
// "utf8", "UTF-8" and "ANSI_X3.4-1968" each meet their one spelling here.
constexpr std::array<std::string_view, 4> gbk_names{"GBK", "CP936", "MS936", "WINDOWS936"};
constexpr std::array<std::string_view, 4> ascii_names{"ANSIX341968", "ASCII", "USASCII", "646"};
constexpr std::array<std::string_view, 1> utf8_names{"UTF8"};

constexpr const char* utf32 = "UTF-32LE";
constexpr std::size_t utf32_unit = 4;
// Room for what one code point becomes in any charset, shift sequences
// included.
constexpr std::size_t encode_room = 16;

const iconv_t no_handle = reinterpret_cast<iconv_t>(-1);

// ---- helpers --------------------------------------------------------------

std::string comparable(std::string_view charset)
{
    std::string name;
    for (const char c : charset) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

bool named_in(std::string_view charset, const auto& names)
{
    return std::find(names.begin(), names.end(), comparable(charset)) != names.end();
}

// The charset part of a locale name: "language_TERRITORY.charset@modifier".
std::optional<std::string> charset_of_name(std::string_view name)
{
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view charset = name.substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    if (charset.empty()) {
        return std::nullopt;
    }
    return std::string(charset);
}

// The locale name the user asked for: the first variable that is set and
// not empty wins, as it does for setlocale ("" when none is).
std::string_view requested_locale()
{
    std::string_view name;
    for (const char* variable : locale_variables) {
        const char* value = std::getenv(variable);
        if (name.empty() && value != nullptr) {
            name = value;
        }
    }
    return name;
}

struct Closer {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Handle = std::unique_ptr<void, Closer>;

Handle open_handle(const std::string& to, const std::string& from)
{
    // A handle owns only what iconv_open really opened: -1 is none.
    const iconv_t cd = iconv_open(to.c_str(), from.c_str());
    return Handle(cd == no_handle ? nullptr : cd);
}

// One iconv call; `in` and `out` advance past what it used and wrote.
// The errno it stopped with, or 0.
int convert(void* cd, std::string_view& in, char*& out, std::size_t& room)
{
    // iconv's input pointer is not const, but it never writes through it.
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    const std::size_t result = iconv(static_cast<iconv_t>(cd), &src, &left, &out, &room);
    in = std::string_view(src, left);
    return result == static_cast<std::size_t>(-1) ? errno : 0;
}

class IconvCharset final : public console::Characters {
public:
    IconvCharset(Handle decode, Handle encode) : decode_(std::move(decode)), encode_(std::move(encode)) {}

    // Decodes into room for exactly one UTF-32 unit, so iconv stops after
    // the first character: E2BIG then only says that more follows.
    Character decode(std::string_view bytes) override
    {
        std::string_view in = bytes;
        std::array<unsigned char, utf32_unit> unit{};
        char* out = reinterpret_cast<char*>(unit.data());
        std::size_t room = unit.size();
        const int fault = convert(decode_.get(), in, out, room);
        const std::size_t used = bytes.size() - in.size();
        if (room == 0) {
            const char32_t code = unit[0] | (unit[1] << 8U) | (unit[2] << 16U) | (char32_t{unit[3]} << 24U);
            return {used, code};
        }
        if (fault == EILSEQ) {
            return {used + 1, std::nullopt};  // one byte at a time
        }
        // Only the start of a character, or a shift sequence that stands
        // before one: wait for more.
        return {0, std::nullopt};
    }

    bool encode(char32_t code, std::string& out) override
    {
        std::array<unsigned char, utf32_unit> unit{};
        for (std::size_t i = 0; i < utf32_unit; ++i) {
            unit[i] = static_cast<unsigned char>((code >> (8 * i)) & 0xFFU);
        }
        std::string_view in(reinterpret_cast<const char*>(unit.data()), unit.size());
        std::array<char, encode_room> bytes{};
        char* dst = bytes.data();
        std::size_t room = bytes.size();
        if (convert(encode_.get(), in, dst, room) != 0) {
            return false;
        }
        out.append(bytes.data(), dst);
        return true;
    }

    void finish(std::string& out) override
    {
        std::array<char, encode_room> bytes{};
        char* dst = bytes.data();
        std::size_t room = bytes.size();
        iconv(static_cast<iconv_t>(encode_.get()), nullptr, nullptr, &dst, &room);
        out.append(bytes.data(), dst);
    }

private:
    Handle decode_;  // the charset to UTF-32
    Handle encode_;  // UTF-32 to the charset
};

using Making = console::Converter (*)(std::unique_ptr<console::Characters>, std::unique_ptr<console::Characters>);

// A conversion by way of code points between the built-in GBK and
// `charset` through iconv, either way round.
std::optional<console::Converter> by_character(std::string_view charset, Making make)
{
    std::unique_ptr<console::Characters> terminal = iconv_charset(charset);
    if (!terminal) {
        return std::nullopt;
    }
    return make(console::table_gbk(), std::move(terminal));
}

}  // namespace

// ---- deciding -------------------------------------------------------------

std::optional<std::string> locale_charset()
{
    // setlocale fails only for a variable that names a locale not installed:
    // then the name itself tells what the user asked for. An installed
    // locale always names its charset.
    std::optional<std::string> charset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        charset = nl_langinfo(CODESET);
    } else {
        charset = charset_of_name(requested_locale());
    }
    std::setlocale(LC_CTYPE, "C");
    return charset;
}

bool needs_bridge(std::string_view charset)
{
    return !named_in(charset, gbk_names) && !named_in(charset, ascii_names);
}

// ---- charsets -------------------------------------------------------------

std::unique_ptr<console::Characters> iconv_charset(std::string_view name)
{
    const std::string charset(name);
    Handle decode = open_handle(utf32, charset);
    Handle encode = open_handle(charset, utf32);
    if (!decode || !encode) {
        return nullptr;
    }
    return std::make_unique<IconvCharset>(std::move(decode), std::move(encode));
}

std::optional<console::Converter> screen_converter(std::string_view charset)
{
    if (named_in(charset, utf8_names)) {
        return console::gbk_to_utf8();
    }
    return by_character(charset, console::screen_converter);
}

std::optional<console::Converter> keyboard_converter(std::string_view charset)
{
    if (named_in(charset, utf8_names)) {
        return console::utf8_to_gbk();
    }
    return by_character(charset, console::keyboard_converter);
}

}  // namespace platform
