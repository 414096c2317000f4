// console_windows.h: a Windows console as the console's source and sink,
// in UTF-16 bytes (Windows builds only; the bridge of console/charset.h
// turns them into GBK and back).
//
// ConsoleKeyboard reads the console in its own cooked mode, line editing
// and all, through `read_wide` (ReadConsoleW on the real console: at least
// one character per call, 0 when the console fails). A Ctrl-Z (U+001A)
// typed at the start of a line ends the input there, as the end of a pipe
// does; one typed inside a line is a character like any other. read()
// hands out the text as little-endian UTF-16 bytes.
//
// ConsoleScreen writes UTF-16 bytes with WriteConsoleW, at once. Clearing
// uses virtual-terminal sequences (sent with the text that follows them)
// where the console accepts ENABLE_VIRTUAL_TERMINAL_PROCESSING, otherwise
// the console API. Its end gives the console back its old mode.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// ReadConsoleW on `console`.
ConsoleKeyboard::ReadWide read_console(HANDLE console);

class ConsoleScreen final : public console::Sink {
public:
    explicit ConsoleScreen(HANDLE console);
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;
    ~ConsoleScreen() override;
    void write(std::string_view bytes) override;
    bool screen() const override { return true; }
    void clear_screen() override;

private:
    HANDLE console_;
    DWORD old_mode_ = 0;
    bool virtual_terminal_ = false;
    bool clear_next_ = false;
};

}  // namespace platform
