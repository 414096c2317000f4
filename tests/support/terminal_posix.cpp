// terminal_posix.cpp: forkpty and tmux around the real executable.
#include "tests/support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "platform/posix_io.h"
#include "tests/support/exec_posix.h"
#include "tests/support/files.h"

namespace support {

using clock = std::chrono::steady_clock;

// ---- constants ----------------------------------------------------------------

namespace {

constexpr unsigned short pty_rows = 40;
constexpr unsigned short pty_columns = 100;
constexpr auto poll_interval = 20ms;
constexpr std::size_t tab_width = 8;
const std::string session_name = "phonebook";

// ---- helpers --------------------------------------------------------------------

int milliseconds_until(clock::time_point until)
{
    // Rounds down to whole milliseconds and stops at 0, because poll takes a negative time-out as
    // a wait without end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void write_all(int fd, std::string_view bytes)
{
    if (!posix_io::write_all(fd, bytes)) {
        throw std::runtime_error("write to the program failed");
    }
}

std::string trim_right(std::string line)
{
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

void drop_trailing_empty(std::vector<std::string>& lines)
{
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
}

// Text after the last newline is a line too, even when empty: "a\nb\n" gives "a", "b" and "", and
// empty text gives one empty line. Callers that don't want the extra one use drop_trailing_empty.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        lines.emplace_back(text.substr(start, end - start));
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

// ---- a pseudo-terminal ------------------------------------------------------------

PtyProgram::PtyProgram(const Environment& env, std::optional<std::string> piped_input, const Prepare& prepare)
    : dir_("phonebook-pty")
{
    if (prepare) {
        prepare(dir_.path());
    }
    int in_pipe[2] = {-1, -1};
    // With O_CLOEXEC the child's own copies of both ends close at execve. If the write end stayed
    // open there, the program would never see the end of its input. The duplicate made on standard
    // input doesn't carry the flag.
    if (piped_input && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The argument and environment arrays are built before the fork, which leaves the child little
    // to do but make system calls.
    std::vector<std::string> env_strings{minimal_path};
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<std::string> argv_strings{phonebook_path()};
    std::vector<char*> envp = exec_pointers(env_strings);
    std::vector<char*> argv = exec_pointers(argv_strings);

    winsize size{};
    size.ws_row = pty_rows;
    size.ws_col = pty_columns;
    start_ = clock::now();
    // Returns twice: 0 in the child, whose standard streams are already the new terminal, and the
    // child's pid in the parent, where master_ is the other side of that terminal.
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid_ == 0) {
        if (piped_input) {
            ::dup2(in_pipe[0], STDIN_FILENO);
        }
        // A failure here ends the child with 126, and a failed execve with 127; finish() returns
        // these like any exit status. _exit leaves out the exit handlers and stdio buffers copied
        // from the parent.
        if (::chdir(dir_.path().c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (piped_input) {
        ::close(in_pipe[0]);
        // The input fits a pipe's buffer in every test.
        write_all(in_pipe[1], *piped_input);
        ::close(in_pipe[1]);
    }
}

PtyProgram::~PtyProgram()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void PtyProgram::type(std::string_view keys)
{
    write_all(master_, keys);
}

bool PtyProgram::read_some(clock::time_point until)
{
    if (closed_) {
        return false;
    }
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_until(until));
    if (ready <= 0) {
        // An interrupted poll returns true though nothing was read, so that the caller tries
        // again. A time-out returns false and leaves closed_ unset, which is how callers tell it
        // from the end of the output.
        return ready < 0 && errno == EINTR;
    }
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
        return true;
    }
    if (n <= 0) {
        closed_ = true;  // EIO: every slave side is closed
        return false;
    }
    chunks_.push_back({clock::now() - start_, std::string(buf, static_cast<std::size_t>(n))});
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool PtyProgram::expect(std::string_view text, std::chrono::seconds limit)
{
    const auto until = clock::now() + limit;
    for (;;) {
        // Searches from the end of the last match and not from the newest piece, so a text split
        // over two reads is still found. With "Name: Name: " in output_, two calls for "Name: "
        // match at 0 and at 6, and a third waits for more.
        const std::size_t at = output_.find(text, searched_);
        if (at != std::string::npos) {
            searched_ = at + text.size();
            return true;
        }
        // read_some can return false slightly early, as its wait is rounded down to whole
        // milliseconds, so the clock decides whether the limit has passed.
        if (!read_some(until) && (closed_ || clock::now() >= until)) {
            return false;
        }
    }
}

int PtyProgram::finish(std::chrono::seconds limit)
{
    const auto until = clock::now() + limit;
    // Draining comes before waiting for the exit: a program blocked on a full terminal buffer
    // could not end. The result is not needed, as the loop condition tests closed_ and the clock
    // itself.
    while (!closed_ && clock::now() < until) {
        read_some(until);
    }
    while (pid_ > 0) {
        int status = 0;
        // The program may close the terminal a little before it ends, so this polls without
        // blocking, under the same deadline as the reading above.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Marks the child as reaped: the destructor then sends no signal to a pid the system
            // may have reused, and another finish() returns the stored status_.
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (clock::now() >= until) {
            return -1;  // the destructor ends it
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return status_;
}

std::optional<std::string> PtyProgram::file() const
{
    return read_file(dir_.path() / "a.txt");
}

// ---- tmux ---------------------------------------------------------------------------

bool TmuxProgram::available()
{
    return find_program("tmux").has_value();
}

// The socket lies inside dir_, so each object talks to a tmux server of its own. dir_ is declared
// before socket_, which needs its path.
TmuxProgram::TmuxProgram(const Environment& env, int columns, int rows, const Prepare& prepare)
    : dir_("phonebook-tmux"), socket_((dir_.path() / "tmux.sock").string())
{
    if (prepare) {
        prepare(dir_.path());
    }
    // env -i drops the environment tmux would pass on, so the program gets only minimal_path and
    // the entries of env.
    std::vector<std::string> args{"new-session", "-d", "-s", session_name, "-x", std::to_string(columns), "-y",
                                  std::to_string(rows), "-c", dir_.path().string(), "env", "-i", minimal_path};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back(phonebook_path());
    run(std::move(args));
}

TmuxProgram::~TmuxProgram()
{
    // A destructor must not throw: a server that cannot be told to stop
    // goes with its session when the program in it ends.
    try {
        run({"kill-server"});
    } catch (...) {
    }
}

void TmuxProgram::type_line(std::string_view text)
{
    if (!text.empty()) {
        // -l sends the text literally; without it, a text such as "Enter" would be taken for the
        // name of a key. The real Enter key below is therefore sent by a command without -l.
        run({"send-keys", "-t", session_name, "-l", std::string(text)});
    }
    run({"send-keys", "-t", session_name, "Enter"});
}

std::vector<std::string> TmuxProgram::screen()
{
    std::vector<std::string> lines = split_lines(run({"capture-pane", "-p", "-t", session_name}));
    // Trimming has to come first: a row of blanks becomes empty only here, and only empty rows are
    // dropped below.
    for (std::string& line : lines) {
        line = trim_right(std::move(line));
    }
    drop_trailing_empty(lines);
    return lines;
}

std::vector<std::string> TmuxProgram::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                                               std::chrono::seconds limit)
{
    const auto until = clock::now() + limit;
    for (;;) {
        std::vector<std::string> now = screen();
        // The screen is read before the clock is checked, so done sees at least one screen even
        // with a limit of zero.
        if (done(now) || clock::now() >= until) {
            return now;
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

// Runs one tmux command on this program's own server and returns what it
// printed. tmux itself runs in UTF-8 (-u), whatever the tests' locale.
std::string TmuxProgram::run(std::vector<std::string> args)
{
    const std::optional<std::string> tmux = find_program("tmux");
    if (!tmux) {
        throw std::runtime_error("tmux is not installed");
    }
    // -S selects this object's own server, and -f /dev/null keeps the user's tmux configuration
    // from changing the result.
    std::vector<std::string> argv_strings{*tmux, "-u", "-S", socket_, "-f", "/dev/null"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings{minimal_path, "LANG=C.UTF-8", "TERM=xterm-256color",
                                         "HOME=" + dir_.path().string()};
    std::vector<char*> argv = exec_pointers(argv_strings);
    std::vector<char*> envp = exec_pointers(env_strings);

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        // Reading goes on until no process holds the write end any more, which is why the parent
        // closed its own copy first. Output is collected before waitpid, since a child blocked on
        // a full pipe would never exit.
        const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

// ---- the screen as text -------------------------------------------------------------

std::vector<std::string> screen_lines(std::string_view utf8_text)
{
    std::vector<std::string> lines;
    for (const std::string& raw : split_lines(utf8_text)) {
        std::string line;
        std::size_t column = 0;
        for (const char c : raw) {
            if (c == '\t') {
                // A tab moves at least one column: from column 3 it goes to (3 / 8 + 1) * 8 = 8
                // and adds 5 blanks, and from column 8 it goes to 16 and adds 8.
                const std::size_t next = (column / tab_width + 1) * tab_width;
                line.append(next - column, ' ');
                column = next;
                continue;
            }
            line += c;
            // Continuation bytes add no column.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column;
            }
        }
        lines.push_back(trim_right(std::move(line)));
    }
    // Also removes the empty last line that split_lines yields for text ending in a newline, so
    // the result compares equal to TmuxProgram::screen(), which trims the same way.
    drop_trailing_empty(lines);
    return lines;
}

}  // namespace support
