// data_file_posix.cpp: the book's file system calls on POSIX.
//
// The book is reached through its directory: the symlink chain of the path
// is followed by hand, one link at a time, so that each link can be held to
// the kernel's protected_symlinks rule whatever the machine's setting, and
// so that no path grows past PATH_MAX. The lock is an flock on the real
// file's directory, which a rename over the book does not move: shared for
// a read, exclusive for a change. A directory that may only be searched,
// not read, cannot be locked; the book itself is locked then, and never
// replaced by a rename. Linux's own calls: getdents64, copy_file_range,
// fallocate and SEEK_DATA.
#include "platform/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "bytes.h"
#include "platform/posix_io.h"

namespace data_file {

namespace {

using posix_io::UniqueFd;

// ---- constants ----------------------------------------------------------------

constexpr mode_t permission_bits = 07777;
// A replace's new file: the book's name, this, and six letters or digits
// (a count, as this program writes them).
constexpr std::string_view new_file_infix = ".rewrite-";
constexpr std::size_t unique_length = 6;
constexpr std::string_view name_characters = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int name_attempts = 64;
// The kernel's own limit on the links of one path.
constexpr int max_symlinks = 40;
constexpr std::chrono::milliseconds lock_poll{10};
constexpr std::size_t copy_block = std::size_t{64} * 1024;

// ---- helpers ------------------------------------------------------------------

bool stat_fd(int fd, struct stat& st)
{
    return ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::int64_t nanoseconds(const timespec& t)
{
    constexpr std::int64_t per_second = 1'000'000'000;
    return static_cast<std::int64_t>(t.tv_sec) * per_second + t.tv_nsec;
}

UniqueFd open_at(int dir, const char* name, int flags, mode_t mode = 0)
{
    for (;;) {
        const int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) {
            return UniqueFd(fd);
        }
    }
}

// A directory to work in: readable, and so lockable, where the user may
// read it, else only searchable.
UniqueFd open_directory(int at, const std::string& path, bool& lockable)
{
    UniqueFd dir = open_at(at, path.c_str(), O_RDONLY | O_DIRECTORY);
    lockable = dir.valid();
    if (!dir.valid() && errno == EACCES) {
        dir = open_at(at, path.c_str(), O_PATH | O_DIRECTORY);
    }
    return dir;
}

// Takes the flock, waiting at most wait_ms for another program to let go.
bool lock_within_wait(int fd, int operation)
{
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) {
            deadline = now + std::chrono::milliseconds(wait_ms);
        }
        if (errno != EWOULDBLOCK || now >= *deadline) {
            return false;
        }
        std::this_thread::sleep_for(lock_poll);
    }
}

bool write_all_at(int fd, std::string_view bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

long read_at_fd(int fd, std::uint64_t offset, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

// Fills exactly `size` bytes; false at an error or an early end.
bool read_exactly(int fd, std::uint64_t offset, char* buffer, std::size_t size)
{
    while (size > 0) {
        const long n = read_at_fd(fd, offset, buffer, size);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// ---- the book's place -----------------------------------------------------------

// The real file: a directory and the name in it.
struct Place {
    UniqueFd dir;
    std::string name;
    bool lockable = false;  // the directory can hold the lock
};

// Splits a path into its directory and its last name ("." for a bare name).
Place place_of(int at, std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    Place place;
    const std::string dir = slash == std::string_view::npos ? "." : std::string(slash == 0 ? "/" : path.substr(0, slash));
    place.dir = open_directory(at, dir, place.lockable);
    place.name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return place;
}

// The kernel's protected_symlinks rule: in a sticky, world-writable
// directory a symlink is followed only when it is the user's own or the
// directory owner's.
bool may_follow(int dir, const struct stat& link)
{
    struct stat d {};
    if (!stat_fd(dir, d)) {
        return false;
    }
    const bool shared = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == d.st_uid;
}

// Follows the symlinks at the end of `path` to the real file's place. A
// missing end is a place too (a change may create it). nullopt for a loop,
// a link that may not be followed, or a directory that cannot be opened.
std::optional<Place> find_book(std::string_view path)
{
    Place place = place_of(AT_FDCWD, path);
    for (int hop = 0;; ++hop) {
        if (!place.dir.valid() || place.name.empty()) {
            return std::nullopt;
        }
        struct stat link {};
        if (::fstatat(place.dir.get(), place.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? std::optional<Place>(std::move(place)) : std::nullopt;
        }
        if (!S_ISLNK(link.st_mode)) {
            return place;
        }
        if (hop == max_symlinks || !may_follow(place.dir.get(), link)) {
            return std::nullopt;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlinkat(place.dir.get(), place.name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) == target.size()) {
            return std::nullopt;
        }
        place = place_of(place.dir.get(), std::string_view(target.data(), static_cast<std::size_t>(n)));
    }
}

// ---- a replace's new file -------------------------------------------------------

// The attempt-th name a new file of `book` is tried under. Every program
// makes its new file under the directory's exclusive lock, so no two try
// at once, and a plain count serves: a name already taken (a leftover, or
// another user's file) is passed over.
std::string new_file_name(std::string_view book, int attempt)
{
    std::string name(book);
    name += new_file_infix;
    std::array<char, unique_length> digits{};
    for (char& c : digits) {
        c = '0';
    }
    for (std::size_t i = unique_length; attempt > 0 && i > 0; attempt /= 10) {
        digits[--i] = static_cast<char>('0' + attempt % 10);
    }
    name.append(digits.data(), digits.size());
    return name;
}

// Whether a directory entry's name (NUL-terminated) has the form a
// replace gives the new file of `book`. Compared byte by byte up to the
// terminator: most entries differ in their first bytes.
bool is_new_file_name(const char* name, std::string_view book)
{
    std::size_t i = 0;
    for (const std::string_view part : {book, new_file_infix}) {
        for (const char c : part) {
            if (name[i++] != c) {
                return false;
            }
        }
    }
    for (std::size_t left = unique_length; left > 0; --left, ++i) {
        if (name[i] == '\0' || name_characters.find(name[i]) == std::string_view::npos) {
            return false;
        }
    }
    return name[i] == '\0';
}

// Created next to the book under a name of its own; removed again unless
// it was renamed into place.
class NewFile {
public:
    NewFile(int dir, std::string_view book) : dir_(dir)
    {
        for (int attempt = 0; attempt < name_attempts && !fd_.valid(); ++attempt) {
            name_ = new_file_name(book, attempt);
            fd_ = open_at(dir, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (!fd_.valid() && errno != EEXIST) {
                return;
            }
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd_.valid()) {
            fd_.close();
            ::unlinkat(dir_, name_.c_str(), 0);
        }
    }

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // The file is the book now: it stays, and its descriptor goes to the caller.
    UniqueFd keep() { return std::move(fd_); }

private:
    int dir_;
    std::string name_;
    UniqueFd fd_;
};

// ---- copying what a replace keeps ---------------------------------------------------

// Copies `length` bytes in blocks through memory.
bool copy_blocks(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t length)
{
    std::vector<char> block(copy_block);
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, copy_block));
        if (!read_exactly(from, from_offset, block.data(), n) ||
            !write_all_at(to, std::string_view(block.data(), n), to_offset)) {
            return false;
        }
        from_offset += n;
        to_offset += n;
        length -= n;
    }
    return true;
}

// Copies a range between two files in the kernel where it can.
bool copy_range(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t length)
{
    while (length > 0) {
        auto in = static_cast<off_t>(from_offset);
        auto out = static_cast<off_t>(to_offset);
        const ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // No kernel copy between these files (or an early end): plain blocks.
            return n < 0 && errno != EIO && errno != ENOSPC && errno != EFBIG && errno != EDQUOT &&
                   copy_blocks(from, from_offset, to, to_offset, length);
        }
        from_offset += static_cast<std::uint64_t>(n);
        to_offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Copies from's bytes from `start` to `end` to `to` at `to_offset`,
// leaving its holes holes; `to` ends where the copy ends.
bool copy_tail(int from, std::uint64_t start, std::uint64_t end, int to, std::uint64_t to_offset)
{
    for (std::uint64_t at = start; at < end;) {
        const off_t data = ::lseek(from, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;  // only a hole is left
        }
        const std::uint64_t data_at = data < 0 ? at : static_cast<std::uint64_t>(data);
        const off_t hole = data < 0 ? -1 : ::lseek(from, data, SEEK_HOLE);
        const std::uint64_t data_end = hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
        if (data_at >= end) {
            break;
        }
        if (!copy_range(from, data_at, to, to_offset + (data_at - start), data_end - data_at)) {
            return false;
        }
        at = data_end;
    }
    return ::ftruncate(to, static_cast<off_t>(to_offset + (end - start))) == 0;
}

// Moves the bytes from `start` to `end` by `shift` within one file, block
// by block, so that no byte is overwritten before it has moved.
bool move_tail(int fd, std::uint64_t start, std::uint64_t end, std::int64_t shift)
{
    if (shift == 0 || start == end) {
        return true;
    }
    std::vector<char> block(copy_block);
    const auto move = [&](std::uint64_t at, std::size_t n) {
        return read_exactly(fd, at, block.data(), n) &&
               write_all_at(fd, std::string_view(block.data(), n), static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + shift));
    };
    if (shift > 0) {  // growing: from the end backwards
        for (std::uint64_t left = end; left > start;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left - start, copy_block));
            left -= n;
            if (!move(left, n)) {
                return false;
            }
        }
        return true;
    }
    for (std::uint64_t at = start; at < end;) {  // shrinking: from the start forwards
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, copy_block));
        if (!move(at, n)) {
            return false;
        }
        at += n;
    }
    return true;
}

// Makes room for a file that grows, so that a full disk or a size limit
// shows before any byte of it is moved. A file system without the call
// goes on without the reservation.
bool reserve(int fd, std::uint64_t old_size, std::uint64_t new_size)
{
    if (new_size <= old_size) {
        return true;
    }
    const int r = ::fallocate(fd, 0, static_cast<off_t>(old_size), static_cast<off_t>(new_size - old_size));
    return r == 0 || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Gives the new file the book's owner, group and mode, where they are not
// its own already; false when that is not allowed.
bool same_identity(int fd, const struct stat& book)
{
    struct stat st {};
    if (!stat_fd(fd, st)) {
        return false;
    }
    const bool owners = st.st_uid == book.st_uid && st.st_gid == book.st_gid;
    const bool mode = (st.st_mode & permission_bits) == (book.st_mode & permission_bits);
    return (owners || ::fchown(fd, book.st_uid, book.st_gid) == 0) &&
           (mode || ::fchmod(fd, book.st_mode & permission_bits) == 0);
}

// Whether a new file could not be made or renamed for want of a right or
// of a free name, not of room: the book is then rewritten in place.
bool refused_by_right(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == EEXIST;
}

}  // namespace

// ---- the open book ----------------------------------------------------------------

// lock_ is directory_ or file_, whichever holds the lock: only those two
// are closed.
File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, -1)), lock_(std::exchange(other.lock_, -1)),
      directory_(std::exchange(other.directory_, -1)), real_(std::move(other.real_))
{
}

File::~File()
{
    UniqueFd(static_cast<int>(file_)).close();
    UniqueFd(static_cast<int>(directory_)).close();
}

Stamp File::stamp() const
{
    struct stat st {};
    if (file_ < 0 || !stat_fd(static_cast<int>(file_), st)) {
        return {};
    }
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

long File::read(char* buffer, std::size_t size)
{
    return file_ < 0 ? 0 : posix_io::read_some(static_cast<int>(file_), buffer, size);
}

bool File::append(std::string_view bytes)
{
    const int dir = static_cast<int>(directory_);
    if (file_ < 0) {
        file_ = open_at(dir, real_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666).release();
        if (file_ < 0) {
            return false;
        }
    }
    const int fd = static_cast<int>(file_);
    struct stat st {};
    if (!stat_fd(fd, st)) {
        return false;
    }
    // On disk before it is reported; a write cut short (a full disk, a file
    // size limit) is taken back whole.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!write_all_at(fd, bytes, size) || ::fsync(fd) != 0) {
        if (::ftruncate(fd, st.st_size) == 0) {
            ::fsync(fd);
        }
        return false;
    }
    return true;
}

bool File::replace(std::string_view head, std::uint64_t keep_from, Sync sync)
{
    const int dir = static_cast<int>(directory_);
    struct stat old {};
    if (file_ >= 0 && !stat_fd(static_cast<int>(file_), old)) {
        return false;
    }
    const auto old_size = static_cast<std::uint64_t>(old.st_size);
    keep_from = std::min(keep_from, old_size);
    const std::uint64_t tail = old_size - keep_from;

    // By rename, when the new file can be the book in every respect (and
    // the lock is the directory's, which a rename does not move).
    if (lock_ == directory_ && (file_ < 0 || old.st_nlink == 1)) {
        NewFile next(dir, real_);
        if (!next.valid() && !refused_by_right(errno)) {
            return false;
        }
        if (next.valid() && (file_ < 0 || same_identity(next.fd(), old))) {
            // The new file is empty and at its start.
            if (!posix_io::write_all(next.fd(), head) ||
                (tail > 0 && !copy_tail(static_cast<int>(file_), keep_from, old_size, next.fd(), head.size())) ||
                (sync == Sync::yes && ::fsync(next.fd()) != 0)) {
                return false;
            }
            if (::renameat(dir, next.name().c_str(), dir, real_.c_str()) == 0) {
                UniqueFd(static_cast<int>(file_)).close();
                file_ = next.keep().release();
                if (sync == Sync::yes) {
                    ::fsync(dir);  // makes the rename durable; the new book is in place already
                }
                return true;
            }
            if (!refused_by_right(errno)) {
                return false;
            }
        }
    }
    if (file_ < 0) {
        return false;  // nothing to write in place
    }

    // In place, under the lock.
    const int fd = static_cast<int>(file_);
    const std::uint64_t new_size = head.size() + tail;
    if (!reserve(fd, old_size, new_size)) {
        return false;
    }
    const auto shift = static_cast<std::int64_t>(head.size()) - static_cast<std::int64_t>(keep_from);
    return move_tail(fd, keep_from, old_size, shift) && write_all_at(fd, head, 0) &&
           ::ftruncate(fd, static_cast<off_t>(new_size)) == 0 && (sync == Sync::no || ::fsync(fd) == 0);
}

void File::remove_leftovers(std::string_view first_line)
{
    // Only a readable directory can be listed, and only it holds the lock
    // under which no replace is in progress.
    if (lock_ != directory_) {
        return;
    }
    const int dir = static_cast<int>(directory_);
    const auto abandoned = [&](const char* name) {
        const UniqueFd fd = open_at(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        if (!fd.valid() || !stat_fd(fd.get(), st) || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_uid != ::geteuid()) {
            return false;
        }
        std::array<char, bytes::read_chunk> start{};
        const std::size_t want = std::min(first_line.size(), start.size());
        const long n = read_at_fd(fd.get(), 0, start.data(), want);
        struct stat named {};
        return n >= 0 && first_line.starts_with(std::string_view(start.data(), static_cast<std::size_t>(n))) &&
               ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, named);
    };
    // The directory's entries a block at a time. A leftover removed while
    // the block is read may make a later entry be missed: it stays for the
    // next start.
    alignas(dirent64) std::array<char, bytes::read_chunk> block;
    for (;;) {
        const ssize_t n = ::getdents64(dir, block.data(), block.size());
        if (n <= 0) {
            return;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* entry = reinterpret_cast<const dirent64*>(block.data() + at);
            if (is_new_file_name(entry->d_name, real_) && abandoned(entry->d_name)) {
                ::unlinkat(dir, entry->d_name, 0);
            }
            at += entry->d_reclen;
        }
    }
}

// ---- opening ------------------------------------------------------------------------

std::optional<File> open(std::string_view path, Access access)
{
    std::optional<Place> place = find_book(path);
    if (!place) {
        return std::nullopt;
    }
    const int operation = access == Access::read ? LOCK_SH : LOCK_EX;
    const bool by_directory = place->lockable;
    if (by_directory && !lock_within_wait(place->dir.get(), operation)) {
        return std::nullopt;
    }
    // Without waiting on what is not a plain file (a FIFO, a terminal); a
    // name that became a symlink since it was found is refused.
    const int flags = (access == Access::read ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    UniqueFd fd = open_at(place->dir.get(), place->name.c_str(), flags);
    struct stat st {};
    if (!fd.valid()) {
        if (errno != ENOENT || access == Access::read || !by_directory) {
            return std::nullopt;
        }
    } else if (!stat_fd(fd.get(), st) || !S_ISREG(st.st_mode) ||
               (!by_directory && !lock_within_wait(fd.get(), operation))) {
        return std::nullopt;
    }
    File file;
    file.file_ = fd.release();
    file.directory_ = place->dir.release();
    file.lock_ = by_directory ? file.directory_ : file.file_;
    file.real_ = std::move(place->name);
    return file;
}

}  // namespace data_file
