// tracing_posix.cpp: programs beside the tests, and strace joined to one.
#include "tests/support/tracing_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace support {

namespace fs = std::filesystem;

Background::Background(std::vector<std::string> command) : command_(std::move(command))
{
    // The pointers refer into command_'s own strings, and the list is finished before fork, so the
    // child allocates nothing before execv.
    std::vector<char*> argv;
    for (std::string& s : command_) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and the destructor's
    // kill(-pid_) can reach it.
    if (pid_ > 0) {
        ::setpgid(pid_, pid_);
    }
}

Background::~Background()
{
    // A failed fork leaves -1 here, which must not be negated into a signal for process 1. waitpid
    // then reaps the killed child, so no zombie stays.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

pid_t tracer_of(pid_t pid)
{
    const std::optional<std::string> status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::string key = "TracerPid:";
    const std::size_t at = status ? status->find(key) : std::string::npos;
    // stol skips the tab after the key: "TracerPid:\t1234" gives 1234. An unreadable status file
    // gives 0, like an untraced process.
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::stol(status->substr(at + key.size())));
}

ResumedAtEnd::~ResumedAtEnd()
{
    ::kill(pid_, SIGCONT);
}

bool within(std::chrono::seconds limit, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is asked before the clock, so even a zero limit asks once.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<pid_t> phonebook_in(const fs::path& dir, pid_t other)
{
    std::error_code ec;
    // The /proc links hold resolved paths, so both sides of the comparison must be free of
    // symlinks.
    const fs::path exe = fs::canonical(phonebook_path(), ec);
    const fs::path where = fs::canonical(dir, ec);
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Only all-digit names are processes; the default `other` of 0 excludes none.
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(other)) {
            continue;
        }
        // A process may end during the scan or deny access; its links then read as empty paths
        // instead of throwing.
        std::error_code gone;
        if (fs::read_symlink(e.path() / "exe", gone) == exe && fs::read_symlink(e.path() / "cwd", gone) == where) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return std::nullopt;
}

StopAfter::StopAfter(const std::string& strace, pid_t pid, const std::string& call, fs::path log)
    : log_(std::move(log)), pid_(pid)
{
    if (pid_ == 0) {
        return;
    }
    // when=1 limits the injected SIGSTOP to the first matching call, so later ones run on after
    // resume().
    tracer_.emplace(std::vector<std::string>{strace, "-qq", "-o", log_.string(), "-e", "trace=" + call, "-p",
                                             std::to_string(pid_), "-e",
                                             "inject=" + call + ":signal=STOP:when=1"});
    // strace attaches some time after its start; returning earlier would let the awaited call slip
    // past untraced.
    joined_ = within(std::chrono::seconds(5), [&] { return tracer_of(pid_) != 0; });
}

StopAfter::~StopAfter()
{
    resume();
}

bool StopAfter::wait_stopped(std::chrono::seconds limit) const
{
    // The stop is recognised by strace's own log line; a log not yet there counts as empty and is
    // read again.
    return joined_ && within(limit, [&] {
               return read_file(log_).value_or("").find("--- stopped by SIGSTOP ---") != std::string::npos;
           });
}

void StopAfter::resume() const
{
    // kill with pid 0 would signal the caller's whole process group.
    if (pid_ != 0) {
        ::kill(pid_, SIGCONT);
    }
}

}  // namespace support
