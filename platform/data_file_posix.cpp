// data_file_posix.cpp: the book's file system calls on POSIX.
//
// Every program that follows these rules takes an exclusive flock on the
// real data file for a change (seeding, the append, the rewrite's check and
// rename) and a shared one for a read, so that each of them is one step for
// every other. A lock is only the book's while the path still names the
// locked file: a rewrite may have renamed a new one over it meanwhile, and
// that one is then opened and locked in its turn. Two calls are Linux's own:
// getdents64 and fstatat's AT_EMPTY_PATH.
#include "platform/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "bytes.h"
#include "platform/posix_io.h"

namespace data_file {

namespace {

// ---- constants ----------------------------------------------------------------

constexpr mode_t permission_bits = 07777;
// The new file of a replace: the real file's name, this, and six characters
// that make it the process's own (mkstemp's template).
constexpr std::string_view new_file_infix = ".rewrite-";
constexpr std::string_view unique_part = "XXXXXX";
// How often a lock is taken again after the path turned out to name a new
// file: every retry means another program changed the book meanwhile.
constexpr int relock_attempts = 64;

// ---- helpers ------------------------------------------------------------------

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// stat by name (flags 0 or AT_SYMLINK_NOFOLLOW) and by descriptor, all
// through the one call.
bool stat_name(int dir, const char* name, struct stat& st, int flags = 0)
{
    return ::fstatat(dir, name, &st, flags) == 0;
}

bool stat_fd(int fd, struct stat& st)
{
    return ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int flock_retrying(int fd, int operation)
{
    int r = 0;
    while ((r = ::flock(fd, operation)) != 0 && errno == EINTR) {
    }
    return r;
}

// The file that `path` stands for: the end of its symlink chain, or the
// name itself when it is no symlink. nullopt for a symlink whose end
// cannot be found (dangling, a loop, longer than PATH_MAX): replacing the
// symlink itself would leave the real book behind.
std::optional<std::string> real_path(const std::string& path)
{
    struct stat st {};
    if (!stat_name(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) || !S_ISLNK(st.st_mode)) {
        return path;
    }
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

// Opens path without waiting on what is not a plain file (a FIFO without
// a writer, a terminal), and refuses anything but a plain file: a device
// or a FIFO would swallow the book or never end. O_NONBLOCK stays set: it
// changes nothing for a plain file's reads and writes (open(2)).
posix_io::UniqueFd open_plain(const char* path, int flags)
{
    posix_io::UniqueFd fd = posix_io::open_file(path, flags | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (!fd.valid() || !stat_fd(fd.get(), st) || !S_ISREG(st.st_mode)) {
        return {};
    }
    return fd;
}

// Opens the plain file path names and locks it (LOCK_SH or LOCK_EX). The
// lock holds the file that path names once it is taken. Invalid when the
// file cannot be opened, is not a plain file or cannot be locked.
posix_io::UniqueFd open_locked(const char* path, int flags, int lock)
{
    for (int attempt = 0; attempt < relock_attempts; ++attempt) {
        posix_io::UniqueFd fd = open_plain(path, flags);
        if (!fd.valid() || flock_retrying(fd.get(), lock) != 0) {
            return {};
        }
        struct stat held {};
        struct stat named {};
        if (stat_fd(fd.get(), held) && stat_name(AT_FDCWD, path, named) && same_file(held, named)) {
            return fd;
        }
    }
    return {};
}

std::optional<std::string> read_all(int fd)
{
    std::string content;
    std::array<char, bytes::read_chunk> chunk;
    for (;;) {
        const long n = posix_io::read_some(fd, chunk.data(), chunk.size());
        if (n < 0) {
            return std::nullopt;  // an I/O error
        }
        if (n == 0) {
            return content;
        }
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// The directory part of a real path (a bare name or an absolute path
// without a trailing slash) and the name in it.
std::string directory_of(std::string_view real)
{
    const std::size_t slash = real.rfind('/');
    return std::string(slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash));
}

std::string_view name_of(std::string_view real)
{
    const std::size_t slash = real.rfind('/');
    return slash == std::string::npos ? real : real.substr(slash + 1);
}

// A replace's new file: created under a name of this process's own next to
// the real file, locked from its creation on so that no other program's
// start takes it for a leftover, and removed again unless renamed into place.
class NewFile {
public:
    explicit NewFile(const std::string& real)
    {
        for (int attempt = 0; attempt < relock_attempts; ++attempt) {
            std::string name = real + std::string(new_file_infix) + std::string(unique_part);
            posix_io::UniqueFd created(::mkostemp(name.data(), O_CLOEXEC));
            if (!created.valid()) {
                return;
            }
            if (flock_retrying(created.get(), LOCK_EX) != 0) {
                ::unlink(name.c_str());
                return;
            }
            // Another start may have taken the lock between the creation
            // and ours, and removed the file: then a name is drawn anew.
            struct stat held {};
            struct stat named {};
            if (stat_fd(created.get(), held) && stat_name(AT_FDCWD, name.c_str(), named, AT_SYMLINK_NOFOLLOW) &&
                same_file(held, named)) {
                fd_ = std::move(created);
                path_ = std::move(name);
                return;
            }
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd_.valid() && !kept_) {
            ::unlink(path_.c_str());
        }
    }

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    posix_io::UniqueFd fd_;
    std::string path_;
    bool kept_ = false;
};

// Whether the directory entry `name` is one a replace gives the new file of
// `real_name`. Compared byte by byte up to the entry's terminator.
bool is_new_file_name(const char* name, std::string_view real_name)
{
    std::size_t i = 0;
    for (const std::string_view part : {real_name, new_file_infix}) {
        for (const char c : part) {
            if (name[i++] != c) {
                return false;
            }
        }
    }
    for (std::size_t left = unique_part.size(); left > 0; --left, ++i) {
        const char c = name[i];
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            return false;
        }
    }
    return name[i] == '\0';
}

// Removes a leftover new file in the directory dir, if it is a plain file
// that no replace in progress holds.
void remove_if_abandoned(int dir, const char* name)
{
    const posix_io::UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    struct stat named {};
    if (fd.valid() && stat_fd(fd.get(), held) && S_ISREG(held.st_mode) &&
        flock_retrying(fd.get(), LOCK_EX | LOCK_NB) == 0 && stat_name(dir, name, named, AT_SYMLINK_NOFOLLOW) &&
        same_file(held, named)) {
        ::unlinkat(dir, name, 0);
    }
}

// Makes the rename itself durable. The new content is already in place when
// this runs, so there is nothing left to undo if it fails.
void sync_directory(const std::string& real)
{
    const posix_io::UniqueFd fd = posix_io::open_file(directory_of(real).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

// ---- public functions -----------------------------------------------------------

std::optional<std::string> read(std::string_view path)
{
    const posix_io::UniqueFd fd = open_locked(std::string(path).c_str(), O_RDONLY, LOCK_SH);
    if (!fd.valid()) {
        return std::nullopt;
    }
    return read_all(fd.get());
}

bool create(std::string_view path, std::string_view bytes)
{
    // Emptied only once locked: a change in progress is not cut short.
    posix_io::UniqueFd fd = open_locked(std::string(path).c_str(), O_WRONLY | O_CREAT, LOCK_EX);
    if (!fd.valid() || ::ftruncate(fd.get(), 0) != 0) {
        return false;
    }
    const bool written = posix_io::write_all(fd.get(), bytes);
    return fd.close() && written;
}

bool append(std::string_view path, std::string_view record, std::string_view head)
{
    posix_io::UniqueFd fd = open_locked(std::string(path).c_str(), O_RDWR | O_APPEND | O_CREAT, LOCK_EX);
    struct stat st {};
    if (!fd.valid() || !stat_fd(fd.get(), st)) {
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

bool replace(std::string_view path, std::string_view as_loaded, std::string_view bytes)
{
    const std::optional<std::string> real = real_path(std::string(path));
    if (!real) {
        return false;
    }
    // The check below and the rename are one step for every program: the
    // lock is held until the new file is in place.
    const posix_io::UniqueFd current = open_locked(real->c_str(), O_RDONLY, LOCK_EX);
    struct stat old_file {};
    if (!current.valid() || !stat_fd(current.get(), old_file)) {
        return false;
    }
    // A rename needs only the directory's right: the file's own says
    // whether the user may change the book.
    if (::faccessat(AT_FDCWD, real->c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    // Another program's change since the load is not written over.
    const std::optional<std::string> on_disk = read_all(current.get());
    if (!on_disk || *on_disk != as_loaded) {
        return false;
    }
    NewFile next(*real);
    if (!next.valid()) {
        return false;
    }
    if (::fchmod(next.fd(), old_file.st_mode & permission_bits) != 0 || !posix_io::write_all(next.fd(), bytes) ||
        ::fsync(next.fd()) != 0) {
        return false;
    }
    if (::rename(next.path().c_str(), real->c_str()) != 0) {
        return false;
    }
    next.keep();
    sync_directory(*real);
    return true;
}

void remove_stale_new_file(std::string_view path)
{
    const std::optional<std::string> real = real_path(std::string(path));
    if (!real) {
        return;
    }
    const posix_io::UniqueFd dir = posix_io::open_file(directory_of(*real).c_str(), O_RDONLY | O_DIRECTORY);
    if (!dir.valid()) {
        return;
    }
    const std::string_view name = name_of(*real);
    // The directory's entries a block at a time. A leftover removed while
    // the block is read may make a later entry be missed: it stays for the
    // next start.
    alignas(dirent64) std::array<char, bytes::read_chunk> block;
    for (;;) {
        const ssize_t n = ::getdents64(dir.get(), block.data(), block.size());
        if (n <= 0) {
            return;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* entry = reinterpret_cast<const dirent64*>(block.data() + at);
            if (is_new_file_name(entry->d_name, name)) {
                remove_if_abandoned(dir.get(), entry->d_name);
            }
            at += entry->d_reclen;
        }
    }
}

}  // namespace data_file
