// process.cpp: fork, exec and a timed read of the real executable.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "tests/support/session.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

std::string phonebook_path()
{
    return PHONEBOOK_EXE;
}

ProcessResult run_process(const ProcessOptions& options)
{
    const TempDir scratch("phonebook-proc");
    const fs::path& dir = scratch.path();

    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env_strings = {"PATH=/usr/bin:/bin"};
    env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const std::string exe = phonebook_path();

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
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The input fits a pipe's buffer in every test; write it all at once.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < options.input.size()) {
        const ssize_t n = ::write(in_pipe[1], options.input.data() + written, options.input.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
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
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        result.chunks.push_back({clock::now() - start, std::string(buf, static_cast<std::size_t>(n))});
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    if (!options.close_stdin) {
        ::close(in_pipe[1]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.elapsed = clock::now() - start;
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    const fs::path file = dir / "a.txt";
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) {
        result.file = read_file(file.string());
    }
    return result;
}

}  // namespace support
