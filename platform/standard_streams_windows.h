// standard_streams_windows.h: the Windows console's keyboard, which the
// standard streams read a console through, open to its tests (Windows
// builds only).
//
// It reads the console in its own cooked mode, line editing and all,
// through `read_wide` (ReadConsoleW on the real console: at least one
// character per call, 0 when the console fails). A Ctrl-Z (U+001A) typed at
// the start of a line ends the input there, as the end of a pipe does; one
// typed inside a line is a character like any other. read() hands out the
// text as little-endian UTF-16 bytes, which the bridge turns into GBK
// (console/charset.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "console/console.h"

namespace platform {

class ConsoleKeyboard final : public console::Source {
public:
    using ReadWide = std::function<std::size_t(wchar_t* buf, std::size_t cap)>;
    explicit ConsoleKeyboard(ReadWide read_wide);
    std::size_t read(char* buf, std::size_t cap) override;

private:
    ReadWide read_wide_;
    std::string ready_;  // UTF-16 bytes not yet handed out
    std::size_t taken_ = 0;
    bool at_line_start_ = true;
    bool ended_ = false;
};

}  // namespace platform
