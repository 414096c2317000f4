// posix_io.cpp: the writes of every byte and the retried read.
#include "platform/posix_io.h"

#include <unistd.h>

namespace posix_io {

namespace {

// Hands `bytes` to `write` (a write of the bytes given, `done` bytes in:
// its count, or -1) until every byte is taken.
template <typename Write>
bool write_pieces(std::string_view bytes, Write write)
{
    for (std::uint64_t done = 0; !bytes.empty();) {
        const ssize_t n = retried([&] { return write(bytes, done); });
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes)
{
    return write_pieces(bytes, [fd](std::string_view rest, std::uint64_t) { return ::write(fd, rest.data(), rest.size()); });
}

bool write_all_at(int fd, std::uint64_t offset, std::string_view bytes)
{
    return write_pieces(bytes, [fd, offset](std::string_view rest, std::uint64_t done) {
        return ::pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(offset + done));
    });
}

long read_some(int fd, char* buf, std::size_t cap)
{
    return static_cast<long>(retried([&] { return ::read(fd, buf, cap); }));
}

}  // namespace posix_io
