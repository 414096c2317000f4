// file_system_posix.cpp: the book's system calls on POSIX.
//
// Paths go to the kernel as they are, so that its own symlink policy
// (fs.protected_symlinks) governs every component. The lock is an
// open-file-description record lock on lock_byte, which any user who may
// open the file can take, and which Wine, Samba and NFS take too for a
// Windows LockFileEx on that byte. The identity is copied
// with libacl (mode and access list) and libattr (extended attributes).
// Linux's own calls: copy_file_range, SEEK_DATA and FS_IOC_GETFLAGS. Every
// stat is an fstatat, one function to bind at start instead of three.
#include "platform/file_system.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "platform/posix_io.h"

namespace file_system {

namespace {

// The block copy_blocks holds in memory at a time, so a long range costs the same memory as a
// short one.
constexpr std::size_t copy_block = std::size_t{64} * 1024;
constexpr std::size_t listing_block = 4096;

int fd_of(std::intptr_t native)
{
    return static_cast<int>(native);
}

// With AT_EMPTY_PATH and an empty name, fstatat reads the descriptor itself, so the answer stays
// with the opened file even after its name has been given to another.
bool stat_fd(int fd, struct stat& st)
{
    return ::fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
}

std::int64_t nanoseconds(const timespec& t)
{
    constexpr std::int64_t per_second = 1'000'000'000;
    // Widened before multiplying so that the product is 64-bit: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * per_second + t.tv_nsec;
}

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How an errno ends a call.
Result result_of(int error)
{
    // EWOULDBLOCK reaches this from an open with O_NONBLOCK that meets another process's lease.
    // ELOOP is also what O_NOFOLLOW gives on a symlink, so open_entry reports a symlink as
    // refused. A directory opened for writing gives EISDIR, which falls to failed.
    switch (error) {
    case EWOULDBLOCK:
        return Result::busy;
    case EEXIST:
        return Result::exists;
    case ENOENT:
        return Result::missing;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case EXDEV:
    case ELOOP:
    case ETXTBSY:
        return Result::refused;
    default:
        return Result::failed;
    }
}

int open_at(int dir, const char* name, int flags, mode_t mode = 0)
{
    return posix_io::retried([&] { return ::openat(dir, name, flags | O_CLOEXEC, mode); });
}

// Copies a range through memory, block by block, each as much as a read
// gives.
bool copy_blocks(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t length)
{
    std::vector<char> block(copy_block);
    while (length > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, copy_block));
        const ssize_t got =
            posix_io::retried([&] { return ::pread(from, block.data(), want, static_cast<off_t>(from_offset)); });
        if (got <= 0) {
            return false;  // an error, or the file ends before the range
        }
        const auto n = static_cast<std::size_t>(got);
        if (!posix_io::write_all_at(to, to_offset, std::string_view(block.data(), n))) {
            return false;
        }
        from_offset += n;
        to_offset += n;
        length -= n;
    }
    return true;
}

// Copies a range in the kernel where it can, else through memory.
bool copy_data(int from, std::uint64_t from_offset, int to, std::uint64_t to_offset, std::uint64_t length)
{
    while (length > 0) {
        auto in = static_cast<off_t>(from_offset);
        auto out = static_cast<off_t>(to_offset);
        const ssize_t n = posix_io::retried(
            [&] { return ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(length), 0); });
        if (n <= 0) {
            // No kernel copy between these files: plain blocks; a real
            // error (a full disk, an I/O error) ends the copy.
            const bool unsupported = n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                                               errno == ENOSYS || errno == EBADF);
            return unsupported && copy_blocks(from, from_offset, to, to_offset, length);
        }
        from_offset += static_cast<std::uint64_t>(n);
        to_offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// The file's inode flags, where the file system has them.
std::optional<long> inode_flags(int fd)
{
    long flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return std::nullopt;
    }
    return flags;
}

}  // namespace

// ---- Handle ---------------------------------------------------------------------------

void close_native(std::intptr_t native)
{
    // A default or moved-from Handle holds -1, so destroying it closes nothing.
    if (native != -1) {
        ::close(fd_of(native));
    }
}

std::optional<Info> Handle::info() const
{
    struct stat st {};
    if (!valid() || !stat_fd(fd_of(native_), st)) {
        return std::nullopt;
    }
    Info info;
    // The change time also moves on a chmod or a new link, so stamps can differ although the
    // content is the same.
    info.stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    info.plain = S_ISREG(st.st_mode);
    info.links = static_cast<std::uint64_t>(st.st_nlink);
    return info;
}

long Handle::read_at(std::uint64_t offset, char* buffer, std::size_t size) const
{
    return static_cast<long>(
        posix_io::retried([&] { return ::pread(fd_of(native_), buffer, size, static_cast<off_t>(offset)); }));
}

bool Handle::write_at(std::uint64_t offset, std::string_view bytes)
{
    return posix_io::write_all_at(fd_of(native_), offset, bytes);
}

bool Handle::cut(std::uint64_t size)
{
    // Growing a file this way fills the new part with zeros.
    return ::ftruncate(fd_of(native_), static_cast<off_t>(size)) == 0;
}

bool Handle::sync()
{
    // This covers the file's content and attributes, not its name: a rename is put on disk by
    // Directory::sync.
    return ::fsync(fd_of(native_)) == 0;
}

Result Handle::try_lock(bool exclusive)
{
    struct flock range {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(lock_byte);
    range.l_len = 1;
    if (posix_io::retried([&] { return ::fcntl(fd_of(native_), F_OFD_SETLK, &range); }) == 0) {
        return Result::done;
    }
    return errno == EAGAIN || errno == EACCES ? Result::busy : Result::failed;
}

// ---- opening by path ---------------------------------------------------------------------

Result open(std::string_view path, Open how, Handle& out)
{
    // The kernel needs a terminated string, which a string_view need not be.
    const std::string name(path);
    // O_NONBLOCK lets the open of a FIFO for reading return at once, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int flags = O_NONBLOCK | O_NOCTTY;
    flags |= how == Open::read ? O_RDONLY : O_RDWR;
    flags |= how == Open::create ? O_CREAT : 0;
    const int fd = open_at(AT_FDCWD, name.c_str(), flags, 0666);
    if (fd < 0) {
        return result_of(errno);
    }
    // Whatever the handle held before is closed here, and its lock goes with it. On failure it is
    // left untouched.
    out = Handle(fd);
    return Result::done;
}

bool names(std::string_view path, const Info& info)
{
    const std::string name(path);
    struct stat st {};
    // Symlinks are followed, as in open. Only device and inode are compared, so a file that has
    // grown since info was taken still matches.
    return ::fstatat(AT_FDCWD, name.c_str(), &st, 0) == 0 && static_cast<std::uint64_t>(st.st_dev) == info.stamp.volume &&
           static_cast<std::uint64_t>(st.st_ino) == info.stamp.id;
}

// ---- Directory -------------------------------------------------------------------------------

namespace {

// The directory, worked in through its descriptor.
class PosixDirectory final : public Directory {
public:
    PosixDirectory(std::string name, Handle handle) : Directory(std::move(name)), handle_(std::move(handle)) {}

    Result create(std::string_view name, Handle& out) override;
    Result open_entry(std::string_view name, Handle& out) override;
    bool mine(const Handle& file) const override;
    bool unwritten_for(const Handle& file, std::chrono::seconds age) const override;
    Result rename_over(std::string_view from, Handle& file) override;
    bool remove(std::string_view name, const Handle& opened) override;
    std::vector<std::string> names_starting(std::string_view prefix) override;
    bool sync() override;
    bool removes_names() const override;
    bool copy_identity(const Handle& from, const Handle& to) override;
    bool copy_range(const Handle& from, std::uint64_t from_offset, std::uint64_t length, Handle& to,
                    std::uint64_t to_offset) override;

private:
    Handle handle_;
};

}  // namespace

std::unique_ptr<Directory> directory_of(std::string_view path, const Handle& file)
{
    struct stat opened {};
    if (!stat_fd(fd_of(file.native()), opened)) {
        return nullptr;
    }
    // The directory the path names and the name in it; where that name is
    // a symlink, the real file's place, the directory a rename must work in.
    std::string real(path);
    for (int tries = 0; tries < 2; ++tries) {
        const std::size_t slash = real.rfind('/');
        const std::string dir_path = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
        const std::string name = real.substr(slash == std::string::npos ? 0 : slash + 1);
        // Readable, so that it can be listed, where the user may read it.
        int fd = open_at(AT_FDCWD, dir_path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 && errno == EACCES) {
            fd = open_at(AT_FDCWD, dir_path.c_str(), O_PATH | O_DIRECTORY);
        }
        if (fd < 0) {
            return nullptr;
        }
        auto dir = std::make_unique<PosixDirectory>(name, Handle(fd));
        struct stat named {};
        if (name.empty() || ::fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            return nullptr;
        }
        if (same_file(named, opened)) {
            return dir;
        }
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            S_ISLNK(named.st_mode) ? ::realpath(real.c_str(), nullptr) : nullptr, &std::free);
        if (!resolved) {
            return nullptr;
        }
        real = resolved.get();
    }
    return nullptr;
}

Result PosixDirectory::create(std::string_view name, Handle& out)
{
    const std::string n(name);
    const int fd = open_at(fd_of(handle_.native()), n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return result_of(errno);
    }
    out = Handle(fd);
    return Result::done;
}

bool PosixDirectory::mine(const Handle& file) const
{
    struct stat st {};
    return stat_fd(fd_of(file.native()), st) && st.st_uid == ::geteuid();
}

bool PosixDirectory::unwritten_for(const Handle& file, std::chrono::seconds age) const
{
    struct stat st {};
    timespec now {};
    return stat_fd(fd_of(file.native()), st) && ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
           nanoseconds(now) - nanoseconds(st.st_mtim) > std::chrono::nanoseconds(age).count();
}

Result PosixDirectory::open_entry(std::string_view name, Handle& out)
{
    const std::string n(name);
    const int fd = open_at(fd_of(handle_.native()), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return result_of(errno);
    }
    out = Handle(fd);
    return Result::done;
}

Result PosixDirectory::rename_over(std::string_view from, Handle& /*file*/)
{
    const std::string f(from);
    if (::renameat(fd_of(handle_.native()), f.c_str(), fd_of(handle_.native()), name().c_str()) == 0) {
        return Result::done;
    }
    return result_of(errno);
}

bool PosixDirectory::remove(std::string_view name, const Handle& opened)
{
    const std::string n(name);
    struct stat named {};
    struct stat st {};
    return ::fstatat(fd_of(handle_.native()), n.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           stat_fd(fd_of(opened.native()), st) && same_file(named, st) &&
           ::unlinkat(fd_of(handle_.native()), n.c_str(), 0) == 0;
}

std::vector<std::string> PosixDirectory::names_starting(std::string_view prefix)
{
    std::vector<std::string> found;
    // A descriptor of its own, which lists from the start; none for a
    // directory that may only be searched.
    const int fd = open_at(fd_of(handle_.native()), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return found;
    }
    const Handle listing(fd);
    alignas(dirent64) std::array<char, listing_block> block;
    for (;;) {
        const ssize_t n = ::getdents64(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* entry = reinterpret_cast<const dirent64*>(block.data() + at);
            const std::string_view entry_name(entry->d_name);
            if (entry_name.starts_with(prefix)) {
                found.emplace_back(entry_name);
            }
            at += entry->d_reclen;
        }
    }
    return found;
}

bool PosixDirectory::sync()
{
    return ::fsync(fd_of(handle_.native())) == 0;
}

bool PosixDirectory::removes_names() const
{
    const std::optional<long> flags = inode_flags(fd_of(handle_.native()));
    return !flags || (*flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
}

// ---- identity and copies -----------------------------------------------------------------------

bool PosixDirectory::copy_identity(const Handle& from, const Handle& to)
{
    const int source = fd_of(from.native());
    const int target = fd_of(to.native());
    struct stat book {};
    struct stat made {};
    if (!stat_fd(source, book) || !stat_fd(target, made)) {
        return false;
    }
    if ((book.st_uid != made.st_uid || book.st_gid != made.st_gid) && ::fchown(target, book.st_uid, book.st_gid) != 0) {
        return false;
    }
    const std::optional<long> flags = inode_flags(source);
    if (flags && inode_flags(target) != flags) {
        return false;
    }
    // Neither file has an extended attribute (an access list is one): the
    // mode is all there is to give.
    if (::flistxattr(source, nullptr, 0) == 0 && ::flistxattr(target, nullptr, 0) == 0) {
        return (made.st_mode & 07777) == (book.st_mode & 07777) || ::fchmod(target, book.st_mode & 07777) == 0;
    }
    // The mode and the access list, replacing any the directory gave; then
    // every extended attribute but those.
    return ::perm_copy_fd("", source, "", target, nullptr) == 0 &&
           ::attr_copy_fd("", source, "", target, nullptr, nullptr) == 0;
}

bool PosixDirectory::copy_range(const Handle& from, std::uint64_t from_offset, std::uint64_t length, Handle& to,
                                std::uint64_t to_offset)
{
    const int source = fd_of(from.native());
    const int target = fd_of(to.native());
    const std::uint64_t end = from_offset + length;
    for (std::uint64_t at = from_offset; at < end;) {
        const off_t data = ::lseek(source, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;  // only a hole is left
        }
        const std::uint64_t data_at = data < 0 ? at : static_cast<std::uint64_t>(data);
        if (data_at >= end) {
            break;
        }
        const off_t hole = data < 0 ? -1 : ::lseek(source, data, SEEK_HOLE);
        const std::uint64_t data_end = hole < 0 ? end : std::min(end, static_cast<std::uint64_t>(hole));
        if (!copy_data(source, data_at, target, to_offset + (data_at - from_offset), data_end - data_at)) {
            return false;
        }
        at = data_end;
    }
    return ::ftruncate(target, static_cast<off_t>(to_offset + length)) == 0;
}

}  // namespace file_system
