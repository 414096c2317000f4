// terminal.cpp: the locale's charset, the decision per stream, the binding.
#include "console/terminal.h"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <utility>

namespace console {

// ---- constants ------------------------------------------------------------

namespace {

// In the order setlocale itself consults them for LC_CTYPE.
constexpr std::array<const char*, 3> locale_variables{"LC_ALL", "LC_CTYPE", "LANG"};

// Charset names as compared: upper case, letters and digits only, so that
// "utf8", "UTF-8" and "ANSI_X3.4-1968" each meet their one spelling here.
constexpr std::array<std::string_view, 4> gbk_names{"GBK", "CP936", "MS936", "WINDOWS936"};
constexpr std::array<std::string_view, 4> ascii_names{"ANSIX341968", "ASCII", "USASCII", "646"};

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

// What the user asked for when the locale itself is not there: the first
// variable that is set and not empty wins, as it would for setlocale.
std::optional<std::string> charset_from_environment()
{
    for (const char* variable : locale_variables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return charset_of_name(value);
        }
    }
    return std::nullopt;
}

bool is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

// Puts a bridge in front of a plain stream; without a converter (iconv
// cannot convert the charset) the stream stays plain.
template <typename Bridge, typename Plain>
void put_between(std::optional<Bridge>& bridge, Plain& plain, std::optional<Converter> converter)
{
    if (converter) {
        bridge.emplace(plain, std::move(*converter));
    }
}

}  // namespace

// ---- deciding -------------------------------------------------------------

std::optional<std::string> locale_charset()
{
    std::optional<std::string> charset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        charset = nl_langinfo(CODESET);
    } else {
        charset = charset_from_environment();
    }
    std::setlocale(LC_CTYPE, "C");
    if (charset && charset->empty()) {
        charset.reset();  // iconv would take an empty name for the C locale's
    }
    return charset;
}

bool needs_bridge(std::string_view charset)
{
    return !named_in(charset, gbk_names) && !named_in(charset, ascii_names);
}

// ---- binding --------------------------------------------------------------

StandardStreams::StandardStreams() : fd_in_(STDIN_FILENO), fd_out_(STDOUT_FILENO)
{
    const bool output_terminal = is_terminal(STDOUT_FILENO);
    const bool input_terminal = is_terminal(STDIN_FILENO);
    // Pipes and files pass their bytes unchanged whatever the locale says,
    // so without a terminal the locale is not even looked at.
    const std::optional<std::string> charset =
        input_terminal || output_terminal ? locale_charset() : std::nullopt;
    if (charset && needs_bridge(*charset)) {
        if (input_terminal) {
            put_between(keyboard_, fd_in_, keyboard_converter(*charset));
        }
        if (output_terminal) {
            put_between(screen_, fd_out_, screen_converter(*charset));
        }
    }
    Source& in = keyboard_ ? static_cast<Source&>(*keyboard_) : static_cast<Source&>(fd_in_);
    Sink& out = screen_ ? static_cast<Sink&>(*screen_) : static_cast<Sink&>(fd_out_);
    bind(in, out, output_terminal);
}

StandardStreams::~StandardStreams()
{
    unbind();
    if (screen_) {
        screen_->finish();
    }
}

StandardStreams bind_standard_streams()
{
    return StandardStreams();
}

}  // namespace console
