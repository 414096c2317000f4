// book_lock_posix.h: the book's lock as another process holds it (POSIX):
// the record lock on file_system::lock_byte that every build takes.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace support {

// A child process that opens `path` (for writing where it locks
// exclusively) as the user `uid` (-1: the tests' own), takes the lock and
// holds it until this goes; held() says whether it has it. The child is
// alone in its process group and ends with this.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& path, bool exclusive, uid_t uid = static_cast<uid_t>(-1));
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder();
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;  // the write end the child waits on
    bool held_ = false;
};

// Whether a process other than this one holds a lock on the book's byte
// of `path` that an exclusive one would meet.
bool lock_held_on(const std::filesystem::path& path);

}  // namespace support
