// terminal.h: the real executable on a real terminal (POSIX: forkpty and
// tmux; the implementation is terminal_posix.cpp).
//
// PtyProgram runs it in a fresh temporary directory on a pseudo-terminal of
// its own (forkpty): the bytes it writes to the terminal come back exactly,
// each piece with its time of arrival, and typed keys go through the
// terminal's own line editing and echo, as from a keyboard.
//
// TmuxProgram runs it in a detached tmux session, for what the screen shows
// once the terminal has drawn those bytes. It needs tmux on the PATH;
// available() says whether it is there.
//
// Both wait by polling against a deadline, never by sleeping a fixed time,
// and end the program and remove its directory when they go.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace support {

using namespace std::chrono_literals;

constexpr std::chrono::seconds terminal_deadline{30};

// NAME=VALUE pairs for the program besides PATH, which is always there.
using Environment = std::vector<std::string>;
// Runs before the program starts, given its fresh directory: the place to
// put something there (a directory where a.txt would be, say).
using Prepare = std::function<void(const std::filesystem::path& dir)>;

// ---- a pseudo-terminal ---------------------------------------------------------

class PtyProgram {
public:
    // piped_input: when set, standard input is a pipe holding these bytes
    // (closed after them) and only standard output is the terminal.
    explicit PtyProgram(const Environment& env, std::optional<std::string> piped_input = std::nullopt,
                        const Prepare& prepare = {});
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    // Keys as typed; "\r" is the Enter key.
    void type(std::string_view keys);
    // Reads until `text` shows up after the end of the last text found;
    // false when the deadline passes first.
    bool expect(std::string_view text, std::chrono::seconds limit = terminal_deadline);
    // Reads until the program has closed the terminal and ended; its exit
    // status, or -1 when it did not end normally within the limit.
    int finish(std::chrono::seconds limit = terminal_deadline);

    const std::string& output() const { return output_; }
    const std::vector<Chunk>& chunks() const { return chunks_; }
    // a.txt in the program's directory, now.
    std::optional<std::string> file() const;

private:
    // Waits for one piece of output until `until`; false at the deadline or
    // once the terminal is closed.
    bool read_some(std::chrono::steady_clock::time_point until);

    TempDir dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool closed_ = false;
    int status_ = -1;
    std::chrono::steady_clock::time_point start_;
    std::string output_;
    std::vector<Chunk> chunks_;
    std::size_t searched_ = 0;
};

// ---- tmux -----------------------------------------------------------------------

class TmuxProgram {
public:
    static bool available();

    TmuxProgram(const Environment& env, int columns, int rows, const Prepare& prepare = {});
    ~TmuxProgram();
    TmuxProgram(const TmuxProgram&) = delete;
    TmuxProgram& operator=(const TmuxProgram&) = delete;

    // Text typed as it is, then the Enter key.
    void type_line(std::string_view text);
    // The visible screen, one string per row, trailing blanks and trailing
    // empty rows dropped.
    std::vector<std::string> screen();
    // Polls the screen until `done` holds; the last screen seen either way.
    std::vector<std::string> wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                                      std::chrono::seconds limit = terminal_deadline);

private:
    std::string run(std::vector<std::string> args);

    TempDir dir_;
    std::string socket_;
};

// Text laid out as a terminal shows it: one string per line, tabs out to
// the next multiple of eight columns, trailing blanks dropped. For text whose
// tabs stand before any wide character, as the program's do.
std::vector<std::string> screen_lines(std::string_view utf8_text);

}  // namespace support
