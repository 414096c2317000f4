// standard_streams_posix.cpp: descriptors 0 and 1, a terminal told by
// isatty, the bridge by the locale's charset, clearing by an ANSI sequence,
// the pause as nanosleep.
#include "platform/standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "console/charset.h"
#include "console/console.h"
#include "platform/charset_posix.h"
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

int with_standard_streams(int (*body)())
{
    // A failed write is a failed call: a reader that went away, the file
    // size limit.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    const bool input_terminal = is_terminal(STDIN_FILENO);
    const bool output_terminal = is_terminal(STDOUT_FILENO);
    FdSource fd_in(STDIN_FILENO);
    FdSink fd_out(STDOUT_FILENO, output_terminal);
    std::optional<console::ConvertingSource> keyboard;
    std::optional<console::ConvertingSink> screen;
    console::Source* in = &fd_in;
    console::Sink* out = &fd_out;
    // Pipes and files pass their bytes unchanged whatever the locale says,
    // so without a terminal the locale is not even looked at.
    const std::optional<std::string> charset =
        input_terminal || output_terminal ? locale_charset() : std::nullopt;
    if (charset && needs_bridge(*charset)) {
        std::optional<console::Converter> keys = input_terminal ? keyboard_converter(*charset) : std::nullopt;
        if (keys) {
            in = &keyboard.emplace(fd_in, std::move(*keys));
        }
        std::optional<console::Converter> shown = output_terminal ? screen_converter(*charset) : std::nullopt;
        if (shown) {
            out = &screen.emplace(fd_out, std::move(*shown));
        }
    }
    const int result = console::run_bound(*in, *out, [] { pause_for(console::dial_pause); }, body);
    if (screen) {
        screen->finish();
    }
    return result;
}

void pause_for(std::chrono::milliseconds length)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(length - seconds);
    timespec left{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    posix_io::retried([&left] { return ::nanosleep(&left, &left); });
}

}  // namespace platform
