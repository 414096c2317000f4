// terminal.h: binding the console to the real standard input and output,
// with a charset bridge on each stream that is a terminal speaking another
// charset than the program's GBK.
//
// The terminal's charset is the locale's: setlocale(LC_CTYPE, "") and then
// nl_langinfo(CODESET). When the named locale is not installed, setlocale
// fails, and the charset is read from the name itself the way the user
// wrote it: the part after the '.' (and before any '@') of the first set
// one of LC_ALL, LC_CTYPE and LANG ("zh_CN.UTF-8" gives "UTF-8"). The locale
// is set back to "C" afterwards, so every byte rule of the console is the
// same whatever the environment says.
//
// Each stream is decided alone. It is bridged when it is a terminal, the
// charset is known, it is neither GBK nor plain ASCII, and iconv can convert
// it. Plain ASCII is what the C and POSIX locales report; it says nothing
// about the terminal, and converting to it would turn every Chinese
// character into '?', so such a terminal gets the bytes unchanged. Every
// other stream, pipes and files above all, passes its bytes unchanged; the
// data file never goes through the console and is never converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"

namespace console {

// ---- deciding -------------------------------------------------------------

// The charset the environment names for the terminal, or nullopt when it
// names none that can be told (a locale name without a charset that is not
// installed, say). Leaves LC_CTYPE set to "C".
std::optional<std::string> locale_charset();

// Whether a terminal in this charset needs the bridge: false for GBK under
// any of its names and for plain ASCII.
bool needs_bridge(std::string_view charset);

// ---- binding --------------------------------------------------------------

// The console bound to standard input and output for as long as this lives;
// its end flushes the output, ends a bridged stream (a character left split
// shows as its malformed mark) and unbinds. Neither copied nor moved: the
// console holds on to its parts.
class StandardStreams {
public:
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;
    ~StandardStreams();

private:
    friend StandardStreams bind_standard_streams();
    StandardStreams();

    FdSource fd_in_;
    FdSink fd_out_;
    std::optional<ConvertingSource> keyboard_;
    std::optional<ConvertingSink> screen_;
};

// Binds the console to standard input and output, each bridged as decided
// above; clear_screen works when standard output is a terminal.
StandardStreams bind_standard_streams();

}  // namespace console
