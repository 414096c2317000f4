// book_lock_posix.cpp: the book's lock held by a child process.
#include "tests/support/book_lock_posix.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


#include "platform/file_system.h"

namespace support {

namespace {

// Takes and probes a lock on the single byte at file_system::lock_byte. LockHolder forks a child
// that opens the path itself and reports success through one pipe, while closing the other pipe
// tells it to leave. lock_held_on asks the kernel about the same byte without locking it.
struct flock lock_range(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(file_system::lock_byte);
    range.l_len = 1;
    return range;
}

}  // namespace

LockHolder::LockHolder(const std::filesystem::path& path, bool exclusive, uid_t uid)
{
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        ::setpgid(0, 0);
        // The group changes first, since a process that has given up root by setuid may no longer
        // change its group.
        if (uid != static_cast<uid_t>(-1) && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(2);
        }
        const int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        struct flock range = lock_range(exclusive ? F_WRLCK : F_RDLCK);
        const char have = 1;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &range) != 0 || ::write(ready[1], &have, 1) != 1) {
            ::_exit(3);
        }
        char end = 0;
        // A read of 0 means the parent's write end is closed, so the child exits and its lock goes
        // with it; only an error, such as an interrupted call, repeats the read.
        while (::read(release[0], &end, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char have = 0;
    // The child says it has the lock, or ends, which closes its end.
    held_ = pid_ > 0 && ::read(ready[0], &have, 1) == 1;
    ::close(ready[0]);
}

LockHolder::~LockHolder()
{
    ::close(release_);
    // The pipe must be closed before this wait, or the child would never end.
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool lock_held_on(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct flock range = lock_range(F_WRLCK);
    // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts; probing for a write lock meets
    // shared and exclusive holders alike.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

}  // namespace support
