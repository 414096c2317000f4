// machine.h: what the tests of the real executable ask of the machine
// beyond a process: another user, a small file system, a full one, the
// kernel's file-protection settings, and the system calls of a trace (POSIX).
#pragma once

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

// One system call of a trace (strace -f -o).
struct Call {
    std::string name;
    std::string text;  // the whole line, arguments and result
};

// The system calls of a trace in order, without the pid column and without
// the signal and exit lines.
std::vector<Call> calls_in(const std::string& trace);

}  // namespace support
