// posix_io.h: the POSIX descriptor helpers the console and the data file
// are built on (POSIX builds only). Interrupted calls are retried; a
// failure is the result.
#pragma once

#include <cstddef>
#include <string_view>

namespace posix_io {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now; false when the close reports an error.
    bool close();

private:
    int fd_ = -1;
};

// Opens path with the given flags (O_CLOEXEC is added) and mode.
UniqueFd open_file(const char* path, int flags, int mode = 0666);
bool write_all(int fd, std::string_view bytes);
// Reads up to cap bytes; returns the count, 0 at the end, -1 on error.
long read_some(int fd, char* buf, std::size_t cap);

}  // namespace posix_io
