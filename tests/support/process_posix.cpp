// process_posix.cpp: fork, exec and a timed read of the real executable.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bytes.h"
#include "platform/posix_io.h"
#include "tests/support/exec_posix.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// Runs the executable in a child process and collects what it prints, how it ends and what it
// leaves in its directory. run_process sets up pipes and arguments, forks, and hands the parent's
// pipe ends to a Talk, which writes the input and reads until the output ends or one deadline
// passes. Output, chunks and times go straight into the ProcessResult that both share; the exit
// status and the files are read only after the child has been reaped. find_program stands apart
// and looks a name up along the PATH.
std::optional<std::string> find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate = (fs::path(dir) / name).string();
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        // For "/a:/b" the first round tries /a and leaves "/b"; that has no colon, so the next
        // round leaves nothing and the loop ends.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

namespace {

// The parent's side of the two pipes: writes the input, reads the output
// with its time stamps, up to one deadline.
class Talk {
public:
    // Takes over both descriptors and closes them in the destructor; the result is held by
    // reference and must outlive this object.
    Talk(int in, int out, clock::time_point start, clock::time_point deadline, ProcessResult& result)
        : in_(in), out_(out), start_(start), deadline_(deadline), result_(result)
    {
    }
    Talk(const Talk&) = delete;
    Talk& operator=(const Talk&) = delete;
    ~Talk()
    {
        close_input();
        ::close(out_);
    }

    void write(const std::string& bytes) const
    {
        if (in_ >= 0) {
            posix_io::write_all(in_, bytes);
        }
    }

    // May be called again: in_ is -1 after the first close, so the destructor neither closes twice
    // nor overwrites the time. When input was left open, the destructor's call records the end.
    void close_input()
    {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
            result_.input_closed_at = clock::now() - start_;
        }
    }

    // Reads until text shows past where the last wait ended; false at the
    // end of the output or the deadline.
    bool wait_for(const std::string& text)
    {
        for (;;) {
            // Searching all the output so far, before reading more, finds text that came with an
            // earlier chunk or was split over two.
            const std::size_t at = result_.out.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            if (!read_more()) {
                return false;
            }
        }
    }

    // Reads to the end of the output or the deadline.
    void drain()
    {
        while (read_more()) {
        }
    }

private:
    bool read_more()
    {
        for (;;) {
            // Worked out anew each turn, so interruptions do not stretch the deadline. The cast
            // cuts fractions: 0.6 ms left counts as none.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now());
            if (left.count() <= 0) {
                result_.timed_out = true;
                return false;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                continue;  // interrupted, or the deadline: the loop's head decides
            }
            std::array<char, bytes::read_chunk> buf{};
            const long n = posix_io::read_some(out_, buf.data(), buf.size());
            // The end of the output also wakes poll and arrives here as an empty read; timed_out
            // then stays false.
            if (n <= 0) {
                return false;
            }
            result_.chunks.push_back({clock::now() - start_, std::string(buf.data(), static_cast<std::size_t>(n))});
            result_.out.append(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
    }

    int in_;
    int out_;
    clock::time_point start_;
    clock::time_point deadline_;
    ProcessResult& result_;
    std::size_t seen_ = 0;
};

}  // namespace

ProcessResult run_process(const ProcessOptions& options)
{
    std::optional<TempDir> scratch;
    const fs::path dir = run_dir(options, scratch);

    std::array<int, 2> in_pipe{};
    std::array<int, 2> out_pipe{};
    // Close-on-exec leaves the program only the copies dup2 makes. Holding the write end of its
    // own input, it would never see that input end.
    if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The strings and pointer arrays are built before the fork, so the child allocates nothing
    // before execve.
    std::vector<std::string> env_strings = {minimal_path};
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp = exec_pointers(env_strings);
    std::vector<std::string> command = options.wrapper;
    command.push_back(phonebook_path());
    std::vector<char*> argv = exec_pointers(command);

    const auto start = clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        // Set in the child, the limits spare the test process and carry over execve.
        for (const auto& [resource, bytes] : {std::pair{RLIMIT_FSIZE, options.file_size_limit},
                                              std::pair{RLIMIT_AS, options.address_space_limit}}) {
            if (bytes >= 0) {
                const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
                ::setrlimit(resource, &limit);
            }
        }
        // A failed chdir or execve reaches the caller as exit status 126 or 127. _exit leaves
        // alone the stream buffers copied from the parent.
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The input fits a pipe's buffer in every test; write it all at once.
    // A program that ends before reading it all must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    ProcessResult result;
    {
        // This scope closes the pipe ends before waitpid, so a program still waiting for input
        // finds its end instead of blocking both sides.
        Talk talk(in_pipe[1], out_pipe[0], start, start + options.timeout, result);
        talk.write(options.input);
        for (const ProcessStep& step : options.steps) {
            // A failed wait drops the remaining steps, but what follows still closes the input and
            // drains the output.
            if (!talk.wait_for(step.after)) {
                break;
            }
            if (step.before) {
                step.before(dir);
            }
            result.steps_given_at.push_back(clock::now() - start);
            talk.write(step.input);
        }
        if (options.close_stdin) {
            talk.close_input();
        }
        talk.drain();
        // waitpid below has no deadline, so a program that ran out of time must be killed first.
        if (result.timed_out) {
            ::kill(pid, SIGKILL);
        }
    }
    int status = 0;
    // Without the retry, an interrupted wait would leave status at 0, which reads as a normal exit
    // with 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.elapsed = clock::now() - start;
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    // A fresh directory goes when scratch is destroyed on return, so its files are read here.
    if (options.read_book) {
        result.file = read_file(dir / "a.txt");
    }
    result.left = names_in(dir);
    result.wrapper_output = read_file(dir / wrapper_output_path);
    return result;
}

}  // namespace support
