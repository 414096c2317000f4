// console_windows.cpp: ReadConsoleW with the Ctrl-Z rule, WriteConsoleW,
// clearing.
#include "platform/console_windows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/windows_io.h"

namespace platform {

namespace {

// ---- constants ------------------------------------------------------------

constexpr wchar_t end_of_input_key = L'\x1A';  // Ctrl-Z
constexpr std::size_t wide_chunk = 1024;
// Cursor home, then erase the whole screen.
constexpr std::wstring_view clear_sequence = L"\x1b[H\x1b[2J";

}  // namespace

// ---- the keyboard ---------------------------------------------------------

ConsoleKeyboard::ConsoleKeyboard(ReadWide read_wide) : read_wide_(std::move(read_wide)) {}

// Hands out UTF-16 as bytes from ready_, fetching more only when all of it has been taken. With a
// cap above 0, a result of 0 means the end of input, and it stays so: once ended_ is set,
// read_wide_ is not called again.
std::size_t ConsoleKeyboard::read(char* buf, std::size_t cap)
{
    while (taken_ == ready_.size() && !ended_) {
        std::array<wchar_t, wide_chunk> wide{};
        const std::size_t n = read_wide_(wide.data(), wide.size());
        ready_.clear();
        taken_ = 0;
        // A failed console read also arrives as 0 units and ends the input for good.
        if (n == 0) {
            ended_ = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const wchar_t c = wide[i];
            // Ctrl-Z further along a line passes through as an ordinary unit. Units stored before
            // it in this chunk are still delivered before the end is reported.
            if (c == end_of_input_key && at_line_start_) {
                ended_ = true;  // the rest of that line goes with it
                break;
            }
            // Kept across reads, so a line longer than one chunk does not count as a new line
            // where the next chunk begins.
            at_line_start_ = c == L'\n';
            ready_ += static_cast<char>(c & 0xFF);
            ready_ += static_cast<char>((c >> 8) & 0xFF);
        }
    }
    // An odd cap can split a unit; its second byte then comes first in the next read.
    const std::size_t n = std::min(cap, ready_.size() - taken_);
    std::memcpy(buf, ready_.data() + taken_, n);
    taken_ += n;
    return n;
}

ConsoleKeyboard::ReadWide read_console(HANDLE console)
{
    return [console](wchar_t* buf, std::size_t cap) -> std::size_t {
        DWORD got = 0;
        if (ReadConsoleW(console, buf, static_cast<DWORD>(cap), &got, nullptr) == 0) {
            return 0;
        }
        return got;
    };
}

// ---- the screen -------------------------------------------------------------

ConsoleScreen::ConsoleScreen(HANDLE console) : console_(console)
{
    // The mode is saved before it is changed so that the destructor can put it back. If the
    // console refuses escape sequences, virtual_terminal_ is not set here and clear_screen fills
    // the cells itself.
    if (GetConsoleMode(console_, &old_mode_) != 0) {
        virtual_terminal_ =
            (old_mode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(console_, old_mode_ | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

ConsoleScreen::~ConsoleScreen()
{
    SetConsoleMode(console_, old_mode_);
}

void ConsoleScreen::write(std::string_view bytes)
{
    std::wstring text;
    if (clear_next_) {
        clear_next_ = false;
        text = clear_sequence;
    }
    // Pairs bytes into units, low byte first. Surrogate halves need no special care, since both go
    // out as they stand in the same text.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    windows_io::write_console(console_, text);  // when it fails, nobody is left to tell
}

void ConsoleScreen::clear_screen()
{
    if (virtual_terminal_) {
        clear_next_ = true;  // goes out in one write with the menu
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console_, &info) == 0) {
        return;
    }
    // dwSize is the whole buffer, not just the visible window: 80 columns by 300 rows make 24000
    // cells, scrolled-off lines included.
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(console_, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console_, info.wAttributes, cells, home, &done);
    // The fills leave the cursor where it was, so it is moved home separately.
    SetConsoleCursorPosition(console_, home);
}

}  // namespace platform
