// standard_streams_windows.h: the parts of the Windows standard streams
// that are open to their tests (Windows builds only).
//
// ConsoleKeyboard, which the streams read a console through, reads the
// console in its own cooked mode, line editing and all, through
// `read_wide` (read_console below on the real console). A Ctrl-Z (U+001A)
// typed at the start of a line ends the input there, as the end of a pipe
// does; one typed inside a line is a character like any other. read()
// hands out the text as little-endian UTF-16 bytes, which the bridge turns
// into GBK (console/charset.h).
#pragma once

#include <windows.h>

#include <chrono>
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

// ReadConsoleW on `console`, the read_wide of the real console's keyboard:
// at least one character per call, 0 when the console fails (a handle
// that is no console's input among them).
ConsoleKeyboard::ReadWide read_console(HANDLE console);

// A console's screen: the UTF-16 bytes it is given, written with
// WriteConsoleW at once. clear_screen() blanks it with virtual-terminal
// sequences, sent with the text that follows, where the console takes
// ENABLE_VIRTUAL_TERMINAL_PROCESSING; else at once through the console
// API: every cell blank in the buffer's colours, the cursor home.
// Clearing::console_api takes that way on any console, as a console that
// refuses the sequences does (before Windows 10). Its end gives the console
// back its old mode.
class ConsoleScreen final : public console::Sink {
public:
    enum class Clearing { as_the_console_allows, console_api };
    explicit ConsoleScreen(HANDLE console, Clearing clearing = Clearing::as_the_console_allows);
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

// The pause on `timer`, which it closes: pause_for hands it a
// high-resolution waitable timer. Where that cannot be set (nullptr: the
// system has none, before Windows 10 1803), Sleep with the system tick
// raised to 1 ms for the length of the pause alone.
void pause_with(HANDLE timer, std::chrono::milliseconds length);

}  // namespace platform
