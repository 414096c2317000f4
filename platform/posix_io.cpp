// posix_io.cpp: the write of every byte and the retried read.
#include "platform/posix_io.h"

#include <unistd.h>

namespace posix_io {

bool write_all(int fd, std::string_view bytes, std::optional<std::uint64_t> offset)
{
    while (!bytes.empty()) {
        const ssize_t n = retried([&] {
            return offset ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset))
                          : ::write(fd, bytes.data(), bytes.size());
        });
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        if (offset) {
            *offset += static_cast<std::uint64_t>(n);
        }
    }
    return true;
}

long read_some(int fd, char* buf, std::size_t cap)
{
    return static_cast<long>(retried([&] { return ::read(fd, buf, cap); }));
}

}  // namespace posix_io
