// posix_io.h: the descriptor calls the standard streams and the data file
// are built on (POSIX builds only). A failure is the result.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace posix_io {

// Makes `call` (a system call's result: -1 on failure) again as long as a
// signal interrupts it (EINTR); its last result. Declared inline so that
// it costs no call of its own where it wraps a system call.
template <typename Call>
inline auto retried(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

// Write every byte of `bytes`: where the descriptor stands, or at `offset`
// (pwrite); false on an error or a write that takes nothing.
bool write_all(int fd, std::string_view bytes);
bool write_all_at(int fd, std::uint64_t offset, std::string_view bytes);
// Reads up to cap bytes; returns the count, 0 at the end, -1 on error.
long read_some(int fd, char* buf, std::size_t cap);

}  // namespace posix_io
