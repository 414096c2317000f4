// charset_posix.h: the terminal's charset as the locale names it, and the
// bridge's charsets through iconv (POSIX builds only).
//
// The terminal's charset is the locale's: setlocale(LC_CTYPE, "") and then
// nl_langinfo(CODESET). When the named locale is not installed, setlocale
// fails, and the charset is read from the name itself the way the user
// wrote it: the part after the '.' (and before any '@') of the first set
// one of LC_ALL, LC_CTYPE and LANG ("zh_CN.UTF-8" gives "UTF-8"). The locale
// is set back to "C" afterwards, so every byte rule of the console is the
// same whatever the environment says.
//
// A terminal is bridged when its charset is neither GBK nor plain ASCII and
// iconv can convert it. Plain ASCII is what the C and POSIX locales report;
// it says nothing about the terminal, and converting to it would turn every
// Chinese character into '?', so such a terminal gets the bytes unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"

namespace platform {

// The charset the environment names for the terminal, or nullopt when it
// names none that can be told (a locale name without a charset that is not
// installed, say). Leaves LC_CTYPE set to "C".
std::optional<std::string> locale_charset();

// Whether a terminal in this charset needs the bridge: false for GBK under
// any of its names and for plain ASCII.
bool needs_bridge(std::string_view charset);

// A charset as iconv knows it by name; nullptr when iconv knows it not.
std::unique_ptr<console::Charset> iconv_charset(std::string_view name);

// The terminal's two conversions (see console/charset.h); nullopt when
// iconv cannot convert that charset.
std::optional<console::Converter> screen_converter(std::string_view charset);
std::optional<console::Converter> keyboard_converter(std::string_view charset);

}  // namespace platform
