// charset_posix.h: the terminal's charset as the locale names it, and the
// bridge's charsets through iconv (POSIX builds only).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"

namespace platform {

// The locale's charset: nl_langinfo(CODESET) after setlocale(LC_CTYPE,
// ""), or, for a locale that is not installed, the part after the '.' (and
// before any '@') of the first set of LC_ALL, LC_CTYPE and LANG. nullopt
// when no charset can be told. Leaves LC_CTYPE set to "C".
std::optional<std::string> locale_charset();

// Whether a terminal in this charset is bridged: false for GBK under any of
// its names and for plain ASCII (what the C locale reports).
bool needs_bridge(std::string_view charset);

// The charset of that name through iconv, one character at a time, a
// malformed unit one byte; nullptr when iconv does not know it.
std::unique_ptr<console::Characters> iconv_charset(std::string_view name);

// The terminal's two conversions (see console/charset.h): straight for a
// UTF-8 terminal, else the built-in GBK and the terminal's charset through
// iconv; nullopt when iconv does not know that charset.
std::optional<console::Converter> screen_converter(std::string_view charset);
std::optional<console::Converter> keyboard_converter(std::string_view charset);

}  // namespace platform
