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
#include <stdexcept>
#include <string_view>

#include "bytes.h"
#include "platform/posix_io.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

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
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

ProcessResult run_process(const ProcessOptions& options)
{
    // The working directory's parent is private to the run too: the place
    // for a wrapper's own file.
    const TempDir scratch("phonebook-proc");
    const fs::path dir = scratch.path() / "book";
    fs::create_directory(dir);

    std::array<int, 2> in_pipe{};
    std::array<int, 2> out_pipe{};
    if (::pipe2(in_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (std::string& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> command = options.wrapper;
    command.push_back(phonebook_path());
    std::vector<char*> argv;
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const auto start = clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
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
    posix_io::write_all(in_pipe[1], options.input);
    if (options.close_stdin) {
        ::close(in_pipe[1]);
    }

    ProcessResult result;
    const auto deadline = start + options.timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;  // interrupted, or the deadline: the loop's head decides
        }
        std::array<char, bytes::read_chunk> buf{};
        const long n = posix_io::read_some(out_pipe[0], buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        result.chunks.push_back({clock::now() - start, std::string(buf.data(), static_cast<std::size_t>(n))});
        result.out.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    if (!options.close_stdin) {
        ::close(in_pipe[1]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.elapsed = clock::now() - start;
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.file = read_file(dir / "a.txt");
    result.left = names_in(dir);
    result.wrapper_output = read_file(dir / wrapper_output_path);
    return result;
}

}  // namespace support
