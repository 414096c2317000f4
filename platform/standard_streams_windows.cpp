// standard_streams_windows.cpp: the standard handles; a console told by
// GetConsoleMode and bridged through UTF-16, pipes and files as raw bytes.
//
// A console is read with ReadConsoleW and written with WriteConsoleW, so it
// shows the program's GBK right whatever code page it is set to (936, 65001
// in Windows Terminal, 437). Pipes and files go through ReadFile and
// WriteFile: binary, no line end is translated.
#include "platform/standard_streams.h"

#include <windows.h>

#include <optional>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"
#include "platform/charset_windows.h"
#include "platform/console_binding.h"
#include "platform/console_windows.h"
#include "platform/windows_io.h"

namespace platform {

namespace {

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

bool is_console(HANDLE h)
{
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

struct StandardStreams::Parts {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HandleSource file_in{in};
    HandleSink file_out{out};
    std::optional<ConsoleKeyboard> keys;
    std::optional<ConsoleScreen> console_out;
    std::optional<console::ConvertingSource> keyboard;
    std::optional<console::ConvertingSink> screen;
};

StandardStreams::StandardStreams() : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    console::Source* in = &p.file_in;
    console::Sink* out = &p.file_out;
    if (is_console(p.in)) {
        p.keys.emplace(read_console(p.in));
        in = &p.keyboard.emplace(*p.keys, console::keyboard_converter(gbk_charset(), utf16_charset()));
    }
    if (is_console(p.out)) {
        p.console_out.emplace(p.out);
        out = &p.screen.emplace(*p.console_out, console::screen_converter(gbk_charset(), utf16_charset()));
    }
    bind_console(*in, *out);
}

StandardStreams::~StandardStreams()
{
    unbind_console(parts_->screen);
}

}  // namespace platform
