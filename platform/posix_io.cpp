// posix_io.cpp: descriptor ownership and the retrying read and write.
#include "platform/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace posix_io {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this check a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    close();
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::close()
{
    if (fd_ < 0) {
        return true;
    }
    // Given up before the call, so a failed close is not tried again by the destructor, when the
    // number may already belong to another file.
    const int fd = release();
    return ::close(fd) == 0;
}

UniqueFd open_file(const char* path, int flags, int mode)
{
    for (;;) {
        const int fd = ::open(path, flags | O_CLOEXEC, mode);
        // Any other failure comes back as a UniqueFd holding -1, for which valid() is false.
        if (fd >= 0 || errno != EINTR) {
            return UniqueFd(fd);
        }
    }
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take only part: of 10 bytes with 4 taken, the next round sends the last 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long read_some(int fd, char* buf, std::size_t cap)
{
    for (;;) {
        const ssize_t n = ::read(fd, buf, cap);
        // A count of 0 returns at once, since errno means nothing unless the read failed.
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

}  // namespace posix_io
