// standard_streams_windows.cpp: the standard handles; a console told by
// GetConsoleMode and bridged through UTF-16, pipes and files as raw bytes;
// the pause on a high-resolution waitable timer.
//
// A console is read with ReadConsoleW and written with WriteConsoleW, so it
// shows the program's GBK right whatever code page it is set to (936, 65001
// in Windows Terminal, 437). Pipes and files go through ReadFile and
// WriteFile: binary, no line end is translated. A write to a closed pipe or
// a full disk fails by its result.
//
// Sleep wakes on the system tick, 15.6 ms by default, which would put a
// dial's gaps up to that far off. Where the system has no high-resolution
// timer (before Windows 10 1803), the tick is raised to 1 ms for the length
// of the pause only, and Sleep waits on that.
#include "platform/standard_streams.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"
#include "platform/charset_windows.h"
#include "platform/standard_streams_windows.h"
#include "platform/windows_io.h"

namespace platform {

namespace {

// ---- constants ------------------------------------------------------------

constexpr wchar_t end_of_input_key = L'\x1A';  // Ctrl-Z
constexpr std::size_t wide_chunk = 1024;
// Cursor home, then erase the whole screen.
constexpr std::wstring_view clear_sequence = L"\x1b[H\x1b[2J";

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which not every SDK's headers name.
constexpr DWORD high_resolution_timer = 0x00000002;

constexpr long long ticks_per_millisecond = 10000;  // 100 ns each
constexpr UINT finest_tick_ms = 1;

// ---- pipes and files --------------------------------------------------------

class HandleSource final : public console::Source {
public:
    explicit HandleSource(HANDLE h) : h_(h) {}
    std::size_t read(char* buf, std::size_t cap) override
    {
        DWORD got = 0;
        if (ReadFile(h_, buf, static_cast<DWORD>(cap), &got, nullptr) == 0) {
            return 0;  // a closed pipe ends the input, as does an error
        }
        return got;
    }

private:
    HANDLE h_;
};

class HandleSink final : public console::Sink {
public:
    explicit HandleSink(HANDLE h) : h_(h) {}
    void write(std::string_view bytes) override
    {
        // A closed pipe or a full disk: nobody left to tell.
        windows_io::write_all(h_, bytes);
    }

private:
    HANDLE h_;
};

// ---- a console ---------------------------------------------------------------------

bool is_console(HANDLE h)
{
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

// ---- a console's keyboard -----------------------------------------------------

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

ConsoleKeyboard::ConsoleKeyboard(ReadWide read_wide) : read_wide_(std::move(read_wide)) {}

std::size_t ConsoleKeyboard::read(char* buf, std::size_t cap)
{
    while (taken_ == ready_.size() && !ended_) {
        std::array<wchar_t, wide_chunk> wide{};
        const std::size_t n = read_wide_(wide.data(), wide.size());
        ready_.clear();
        taken_ = 0;
        if (n == 0) {
            ended_ = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const wchar_t c = wide[i];
            if (c == end_of_input_key && at_line_start_) {
                ended_ = true;  // the rest of that line goes with it
                break;
            }
            at_line_start_ = c == L'\n';
            ready_ += static_cast<char>(c & 0xFF);
            ready_ += static_cast<char>((c >> 8) & 0xFF);
        }
    }
    const std::size_t n = std::min(cap, ready_.size() - taken_);
    std::memcpy(buf, ready_.data() + taken_, n);
    taken_ += n;
    return n;
}

// ---- a console's screen -------------------------------------------------------

ConsoleScreen::ConsoleScreen(HANDLE console, Clearing clearing) : console_(console)
{
    if (GetConsoleMode(console_, &old_mode_) != 0 && clearing == Clearing::as_the_console_allows) {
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
    // A buffer that cannot be read leaves info empty: no cell to fill.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console_, &info);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(console_, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console_, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(console_, home);
}

// ---- the streams ----------------------------------------------------------------

int with_standard_streams(int (*body)())
{
    const HANDLE in_handle = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    HandleSource file_in(in_handle);
    HandleSink file_out(out_handle);
    std::optional<ConsoleKeyboard> keys;
    std::optional<ConsoleScreen> console_out;
    std::optional<console::ConvertingSource> keyboard;
    std::optional<console::ConvertingSink> screen;
    console::Source* in = &file_in;
    console::Sink* out = &file_out;
    if (is_console(in_handle)) {
        keys.emplace(read_console(in_handle));
        in = &keyboard.emplace(*keys, console::keyboard_converter(gbk_charset(), utf16_charset()));
    }
    if (is_console(out_handle)) {
        console_out.emplace(out_handle);
        out = &screen.emplace(*console_out, console::screen_converter(gbk_charset(), utf16_charset()));
    }
    const int result = console::run_bound(*in, *out, [] { pause_for(console::dial_pause); }, body);
    if (screen) {
        screen->finish();
    }
    return result;
}

void pause_for(std::chrono::milliseconds length)
{
    pause_with(CreateWaitableTimerExW(nullptr, nullptr, high_resolution_timer, TIMER_ALL_ACCESS), length);
}

void pause_with(HANDLE timer, std::chrono::milliseconds length)
{
    const windows_io::UniqueHandle owned(timer);
    LARGE_INTEGER due{};
    due.QuadPart = -length.count() * ticks_per_millisecond;  // negative: relative to now
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0) {
        WaitForSingleObject(timer, INFINITE);
        return;
    }
    // On the raised tick Sleep itself wakes within a millisecond.
    timeBeginPeriod(finest_tick_ms);
    Sleep(static_cast<DWORD>(length.count()));
    timeEndPeriod(finest_tick_ms);
}

}  // namespace platform
