// standard_streams_posix.cpp: descriptors 0 and 1, a terminal told by
// isatty, the bridge by the locale's charset, clearing by an ANSI sequence.
#include "platform/standard_streams.h"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"
#include "platform/charset_posix.h"
#include "platform/console_binding.h"
#include "platform/posix_io.h"

namespace platform {

namespace {

// Cursor home, then erase the whole screen.
constexpr std::string_view clear_sequence = "\x1b[H\x1b[2J";

class FdSource final : public console::Source {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::size_t read(char* buf, std::size_t cap) override
    {
        const long n = posix_io::read_some(fd_, buf, cap);
        return n > 0 ? static_cast<std::size_t>(n) : 0;  // an error ends the input
    }

private:
    int fd_;
};

// On a terminal the clear sequence goes out in one write with what follows
// it, so the screen is never seen blank without its menu.
class FdSink final : public console::Sink {
public:
    FdSink(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}
    void write(std::string_view bytes) override
    {
        if (clear_next_) {
            clear_next_ = false;
            send(std::string(clear_sequence) += bytes);
        } else {
            send(bytes);
        }
    }
    bool screen() const override { return terminal_; }
    void clear_screen() override { clear_next_ = terminal_; }

private:
    void send(std::string_view bytes) const
    {
        // A closed pipe or a full disk: nobody left to tell.
        (void)posix_io::write_all(fd_, bytes);
    }

    int fd_;
    bool terminal_;
    bool clear_next_ = false;
};

bool is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

}  // namespace

struct StandardStreams::Parts {
    explicit Parts(bool output_terminal) : fd_out(STDOUT_FILENO, output_terminal) {}

    FdSource fd_in{STDIN_FILENO};
    FdSink fd_out;
    std::optional<console::ConvertingSource> keyboard;
    std::optional<console::ConvertingSink> screen;
};

StandardStreams::StandardStreams()
{
    const bool output_terminal = is_terminal(STDOUT_FILENO);
    const bool input_terminal = is_terminal(STDIN_FILENO);
    parts_ = std::make_unique<Parts>(output_terminal);
    Parts& p = *parts_;
    // Pipes and files pass their bytes unchanged whatever the locale says,
    // so without a terminal the locale is not even looked at.
    const std::optional<std::string> charset =
        input_terminal || output_terminal ? locale_charset() : std::nullopt;
    if (charset && needs_bridge(*charset)) {
        std::optional<console::Converter> keyboard = input_terminal ? keyboard_converter(*charset) : std::nullopt;
        if (keyboard) {
            p.keyboard.emplace(p.fd_in, std::move(*keyboard));
        }
        std::optional<console::Converter> screen = output_terminal ? screen_converter(*charset) : std::nullopt;
        if (screen) {
            p.screen.emplace(p.fd_out, std::move(*screen));
        }
    }
    console::Source* in = &p.fd_in;
    if (p.keyboard) {
        in = &*p.keyboard;
    }
    console::Sink* out = &p.fd_out;
    if (p.screen) {
        out = &*p.screen;
    }
    bind_console(*in, *out);
}

StandardStreams::~StandardStreams()
{
    unbind_console(parts_->screen);
}

}  // namespace platform
