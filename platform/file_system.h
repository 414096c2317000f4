// file_system.h: the system calls the book is kept with, one
// implementation file per platform. These calls hold no rule of their own:
// each says below what it promises, failures included; which comes when,
// and what a failure leads to, is storage/data_file.cpp's.
//
// Paths and names are the program's own bytes (GBK). Every call is tried
// once and never waits: a busy lock or a file another program holds
// unshared is Result::busy, for the caller to try again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace file_system {

// The byte every build locks, shared or exclusive, in every program that
// uses the book: far past any content, and within what a POSIX file server
// (Samba, Wine's own server, NFS) can lock in turn.
inline constexpr std::uint64_t lock_byte = std::uint64_t{1} << 62U;

// How a call ended, as far as the caller tells endings apart.
enum class Result {
    done,
    busy,     // another program holds the lock or the file: try again
    exists,   // create: the name is taken
    missing,  // open: no file of that name
    refused,  // a right, a mount or the file system refuses this way
    failed,   // anything else: an I/O error, a full disk, a size limit
};

// One state of a file, only compared: equal stamps mean the same file with
// the same size and times.
struct Stamp {
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// What the save needs to know of an open file.
struct Info {
    Stamp stamp;
    bool plain = false;      // a file of bytes on disk: no directory, FIFO or device
    std::uint64_t links = 0; // its names in the file system
};

// Closes what the platform opened; -1 is nothing.
void close_native(std::intptr_t native);

// An open file or directory; closing it lets its lock go.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t native) : native_(native) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, -1)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            close_native(native_);
            native_ = std::exchange(other.native_, -1);
        }
        return *this;
    }
    ~Handle() { close_native(native_); }

    bool valid() const { return native_ != -1; }
    std::intptr_t native() const { return native_; }

    // nullopt when the system cannot tell.
    std::optional<Info> info() const;
    // Up to `size` bytes from `offset`: the count, 0 at the end, -1 on an error.
    long read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
    // All of `bytes` at `offset`, or false (some may have been written).
    // Both writes are false on a file marked read-only (Windows' attribute),
    // however it was opened: a privileged user's open would not stop them.
    bool write_at(std::uint64_t offset, std::string_view bytes);
    // Makes the file `size` bytes long.
    bool cut(std::uint64_t size);
    // Puts what was written on disk.
    bool sync();
    // The file's lock, a record lock on lock_byte, shared or exclusive, that
    // every program takes on it whatever its rights, session, machine or
    // build; it belongs to this open file and goes when it closes. Shared
    // needs the file open for reading, exclusive for writing. done, busy,
    // or failed where the file system takes no record locks.
    Result try_lock(bool exclusive);

private:
    std::intptr_t native_ = -1;
};

enum class Open {
    read,    // for reading; the file must exist
    write,   // for reading and writing; the file must exist and be writable,
             // and not be marked read-only (refused)
    create,  // as write, making an empty file where there is none
};

// Opens `path` as the system resolves it, its own policy on symlinks
// included, without waiting on what is not a plain file (the caller looks
// at info().plain). done, busy, missing, refused or failed.
Result open(std::string_view path, Open how, Handle& out);

// Whether `path` names, now, the file that `info` was taken of.
bool names(std::string_view path, const Info& info);

// The directory that holds the book, worked in by name, and the calls a
// save by a new file makes there: the new file made, given the book's
// identity and content, renamed over the book; the new files a killed save
// left, found and removed.
class Directory {
public:
    explicit Directory(std::string name) : name_(std::move(name)) {}
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    Directory(Directory&&) = delete;
    Directory& operator=(Directory&&) = delete;
    virtual ~Directory() = default;

    // The file's name in this directory.
    const std::string& name() const { return name_; }

    // Makes a new file `name` that only its owner may open, and opens it
    // for reading and writing: done, exists, refused or failed.
    virtual Result create(std::string_view name, Handle& out) = 0;
    // Opens the entry `name` for reading without following a symlink or
    // waiting on it: done, missing, refused or failed.
    virtual Result open_entry(std::string_view name, Handle& out) = 0;
    // Whether the user the program runs as owns `file`.
    virtual bool mine(const Handle& file) const = 0;
    // Whether `file`'s content was last written longer ago than `age`, by
    // the system's clock; false when either time cannot be read.
    virtual bool unwritten_for(const Handle& file, std::chrono::seconds age) const = 0;
    // Renames the new file `from` (open as `file`) over name(): done,
    // refused (a mount point, another file system, a right: as an open
    // would be refused) or failed.
    virtual Result rename_over(std::string_view from, Handle& file) = 0;
    // Removes the entry `name` where it still names the file `opened` was
    // opened from; false when it does not or cannot be removed.
    virtual bool remove(std::string_view name, const Handle& opened) = 0;
    // The entries whose names begin with `prefix`; none where the directory
    // cannot be listed.
    virtual std::vector<std::string> names_starting(std::string_view prefix) = 0;
    // Puts a rename done in it on disk.
    virtual bool sync() = 0;
    // Whether a name made in it can be removed again: false where the
    // system's flags keep every name (an append-only or immutable
    // directory); true where they cannot be read.
    virtual bool removes_names() const = 0;

    // Gives `to` what makes `from` the file it is apart from its content
    // and name: owner, group, mode, access list and extended attributes,
    // in the end exactly the book's whatever the directory gave the new file
    // (its default access list included). The system's file flags are not
    // given but compared: false where `to` has other flags than `from`, as
    // when any of the rest cannot be given.
    virtual bool copy_identity(const Handle& from, const Handle& to) = 0;
    // Copies `length` bytes of `from` at `from_offset` to `to` at
    // `to_offset`, leaving holes holes where the system can; `to` ends where
    // the copy ends.
    virtual bool copy_range(const Handle& from, std::uint64_t from_offset, std::uint64_t length, Handle& to,
                            std::uint64_t to_offset) = 0;

private:
    std::string name_;
};

// The directory that really holds `file`, opened from `path`: the path's
// own, or where the path's name is a symlink, that of the file it resolves
// to now. nullptr when neither holds that file (a link changed meanwhile)
// or it cannot be opened, and always on Windows, where every save is in
// place (platform/file_system_windows.cpp says why).
std::unique_ptr<Directory> directory_of(std::string_view path, const Handle& file);

}  // namespace file_system
