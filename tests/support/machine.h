// machine.h: what the tests of the real executable ask of the machine
// beyond a process: another user, a small file system, a full one, the
// kernel's file-protection settings, the system calls of a trace, and a
// copy of the program stopped where a test wants it (POSIX).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

// The wrapper command (ProcessOptions::wrapper) that runs a program as the
// user uid, its group of the same number and, besides it, only the given
// groups: setpriv, which needs root. Empty for the user the tests run as
// (when no groups are asked); nullopt when setpriv is not installed.
std::optional<std::vector<std::string>> as_user(unsigned uid, const std::vector<unsigned>& groups = {});

// A user with no rights of its own, for the runs that root makes.
inline constexpr unsigned nobody = 65534;

// The value of the kernel's fs.<name> setting (protected_regular,
// protected_symlinks...), read from /proc/sys/fs; nullopt where it cannot be
// read. Tests only read these: what the kernel refuses follows from them.
std::optional<int> fs_setting(const std::string& name);

// Writes to a file of that name until the file system is full.
void fill_up(const std::filesystem::path& file);

// A small tmpfs (64 KiB), unmounted again when it goes. Mounting needs root:
// mounted() says whether it worked.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const std::filesystem::path& at);
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    ~SmallTmpfs();
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// The wrapper command (ProcessOptions::wrapper) that traces the named
// system calls of the program into the file `trace`: strace; nullopt when
// strace is not installed.
std::optional<std::vector<std::string>> traced(const std::string& calls, const std::filesystem::path& trace);

// The wrapper command that stops the program
// (SIGSTOP) just after the nth call (counting from 1) of the named system
// calls, "openat" or "fsync,fdatasync" say, has been made: traced(), as
// well. The program goes on at SIGCONT.
std::optional<std::vector<std::string>> stopped_after(const std::string& calls, int nth,
                                                      const std::filesystem::path& trace);

// Waits until the trace of stopped_after shows the program stopped, and
// gives its pid: nullopt when it does not within `bound`.
std::optional<pid_t> stopped_in(const std::filesystem::path& trace, std::chrono::seconds bound = std::chrono::seconds(30));

// One system call of a trace (strace -f -o).
struct Call {
    std::string name;
    std::string text;  // the whole line, arguments and result
};

// The system calls of a trace in order, without the pid column and without
// the signal and exit lines.
std::vector<Call> calls_in(const std::string& trace);

}  // namespace support
