// tracing_posix.h: running programs beside the tests' own (POSIX): a
// command in the background, the program found by its directory, waits
// with a bound, and strace joined to a running program to stop it at a
// system call of its choosing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

// A command started in a process group of its own, killed with its children
// when this goes.
class Background {
public:
    explicit Background(std::vector<std::string> command);
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();

private:
    std::vector<std::string> command_;
    pid_t pid_ = -1;
};

// The pid of the process tracing `pid` (0 for none).
pid_t tracer_of(pid_t pid);

// Lets a stopped process go on when it goes, however the test ends.
class ResumedAtEnd {
public:
    explicit ResumedAtEnd(pid_t pid) : pid_(pid) {}
    ResumedAtEnd(const ResumedAtEnd&) = delete;
    ResumedAtEnd& operator=(const ResumedAtEnd&) = delete;
    ~ResumedAtEnd();

private:
    pid_t pid_;
};

// Waits up to `limit` for `done`, asking every 10 ms.
bool within(std::chrono::seconds limit, const std::function<bool()>& done);

// The process of the built executable working in `dir`, if one runs, but
// for `other`.
std::optional<pid_t> phonebook_in(const std::filesystem::path& dir, pid_t other = 0);

// strace joined to the process `pid`, which stops it (SIGSTOP) just after
// its next call of `call` has run (the first after strace joined); `log`, a
// file of the test's, is strace's output. joined() says whether it could
// join (never for pid 0); the process goes on when this goes.
class StopAfter {
public:
    StopAfter(const std::string& strace, pid_t pid, const std::string& call, std::filesystem::path log);
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    ~StopAfter();

    bool joined() const { return joined_; }
    // Waits up to `limit` for the stop: false when it did not come.
    bool wait_stopped(std::chrono::seconds limit) const;
    // Lets it go on.
    void resume() const;

private:
    std::filesystem::path log_;
    pid_t pid_;
    std::optional<Background> tracer_;
    bool joined_ = false;
};

}  // namespace support
