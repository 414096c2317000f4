// data_file_posix.cpp: the book's file system calls on POSIX.
#include "platform/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "bytes.h"
#include "platform/posix_io.h"

namespace data_file {

namespace {

// The new file is private until it has the real file's bits.
constexpr int new_file_mode = 0600;
constexpr mode_t permission_bits = 07777;
// The new file of a replace is the real file's name with this suffix.
constexpr std::string_view new_file_suffix = ".rewrite";

// Opens path without waiting on what is not a plain file (a FIFO without
// a writer, a terminal), and refuses anything but a plain file: a device
// or a FIFO would swallow the book or never end.
posix_io::UniqueFd open_plain(const char* path, int flags)
{
    posix_io::UniqueFd fd = posix_io::open_file(path, flags | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return {};
    }
    return fd;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The file that `path` stands for: the end of its symlink chain, or the
// name itself when it is no symlink or does not resolve (it does not exist
// yet). Only a symlink is walked: a plain file is taken as it is.
std::string real_path(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return path;
    }
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    return real ? std::string(real.get()) : path;
}

std::string new_file_path(const std::string& real)
{
    return real + std::string(new_file_suffix);
}

// Removes the new file unless it was renamed into place.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(const std::string& path) : path_(path) {}
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    ~RemovedUnlessKept()
    {
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    void keep() { kept_ = true; }

private:
    const std::string& path_;
    bool kept_ = false;
};

// Makes the rename itself durable. The new content is already in place when
// this runs, so there is nothing left to undo if it fails.
void sync_directory(const std::string& real)
{
    // real is a relative name without a slash or an absolute path without
    // a trailing slash.
    const std::size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    const posix_io::UniqueFd fd = posix_io::open_file(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

std::optional<std::string> read(std::string_view path)
{
    const posix_io::UniqueFd fd = open_plain(std::string(path).c_str(), O_RDONLY);
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::string content;
    std::array<char, bytes::read_chunk> chunk;
    for (;;) {
        const long n = posix_io::read_some(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            return std::nullopt;  // a directory in its place, an I/O error
        }
        if (n == 0) {
            return content;
        }
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool create(std::string_view path, std::string_view bytes)
{
    posix_io::UniqueFd fd = open_plain(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.valid()) {
        return false;
    }
    const bool written = posix_io::write_all(fd.get(), bytes);
    return fd.close() && written;
}

bool append(std::string_view path, std::string_view record, std::string_view head)
{
    posix_io::UniqueFd fd = open_plain(std::string(path).c_str(), O_RDWR | O_APPEND | O_CREAT);
    if (!fd.valid()) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return false;
    }
    std::string bytes;
    if (st.st_size == 0) {
        bytes += head;
    } else {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
            bytes += '\n';
        }
    }
    bytes += record;
    // On disk before it is reported; a write cut short (a full disk, a file
    // size limit) is taken back whole.
    if (!posix_io::write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        if (::ftruncate(fd.get(), st.st_size) == 0) {
            ::fsync(fd.get());
        }
        return false;
    }
    return fd.close();
}

bool replace(std::string_view path, std::string_view /*as_loaded*/, std::string_view bytes)
{
    const std::string real = real_path(std::string(path));
    const posix_io::UniqueFd current = open_plain(real.c_str(), O_RDONLY);
    struct stat old_file {};
    if (!current.valid() || ::fstat(current.get(), &old_file) != 0) {
        return false;
    }
    // A rename needs only the directory's right: the file's own says
    // whether the user may change the book.
    if (::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    const std::string next = new_file_path(real);
    posix_io::UniqueFd fd = posix_io::open_file(next.c_str(), O_WRONLY | O_CREAT | O_EXCL, new_file_mode);
    if (!fd.valid()) {
        return false;  // whatever stands in the way is not ours to remove
    }
    RemovedUnlessKept cleanup(next);
    if (::fchmod(fd.get(), old_file.st_mode & permission_bits) != 0 || !posix_io::write_all(fd.get(), bytes) ||
        ::fsync(fd.get()) != 0 || !fd.close()) {
        return false;
    }
    if (::rename(next.c_str(), real.c_str()) != 0) {
        return false;
    }
    cleanup.keep();
    sync_directory(real);
    return true;
}

void remove_stale_new_file(std::string_view path)
{
    const std::string stale = new_file_path(real_path(std::string(path)));
    struct stat st {};
    // Only a plain file can be one a replace left; anything else is the user's.
    if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(stale.c_str());
    }
}

}  // namespace data_file
