// data_file.h: every file system call made on the book. One implementation
// file per platform.
//
// The functions know nothing of the book's format: they move the bytes the
// caller names. A `File` is the book opened and locked for one operation:
// open() takes the lock, the File's end lets it go. Only a plain file is a
// book; anything else in its place (a FIFO, a device, a directory), and a
// symlink that the system's own rule would not follow for this user (one of
// another user's in a sticky, world-writable directory), is refused without
// waiting on it. The README's data-file section says why each rule is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace data_file {

// How long an open waits for another program that holds the lock (or, on
// Windows, holds the file without sharing it) before it fails.
inline constexpr int wait_ms = 1000;

// One state of the file, compared and never interpreted: equal stamps mean
// the same file with the same size and times (in nanoseconds, or the
// platform's finest unit).
struct Stamp {
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

enum class Access {
    read,    // a shared lock; the file must exist
    change,  // the exclusive lock; the file may be missing, and must be writable when it is there
};

class File {
public:
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) = delete;
    ~File();

    // False when a change opened a book that is not there yet.
    bool exists() const { return file_ != -1; }
    // The file as it stands now; a missing file has size 0.
    Stamp stamp() const;
    // Reads up to `size` bytes at `offset` into `buffer`: the count, 0 at
    // the end, -1 on an error.
    long read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

    // The rest of these need Access::change.

    // Appends `bytes` at the end, creating the file when it is missing. On
    // true they are on disk; on false the file ends where it ended before.
    bool append(std::string_view bytes);
    // Makes the file `head` followed by its own bytes from `keep_from` on
    // (none when keep_from is at or past its end); the kept bytes are
    // copied in blocks, never held whole. Done by renaming a new file over
    // the book when that file can be the book in every respect (plain,
    // one link, same owner, group and mode, a directory that allows it),
    // so that a crash leaves the old book or the new one; otherwise in
    // place. On true the File stands for the new content; on false the
    // rename path leaves the book as it was.
    bool replace(std::string_view head, std::uint64_t keep_from);
    // Removes the new files that replaces killed in the middle left next to
    // the book: only those of the exact name form, plain, with one link,
    // owned by this user and holding nothing or bytes that begin as
    // `first_line` does. Called at start.
    void remove_leftovers(std::string_view first_line);

private:
    File() = default;
    friend std::optional<File> open(std::string_view path, Access access);

    // The platform's handles (-1 for none) and the real file's path.
    std::intptr_t file_ = -1;
    std::intptr_t lock_ = -1;
    std::string real_;
};

// Opens and locks the book at `path` (the end of its symlinks). nullopt
// when it is not a plain file, a symlink on its way may not be followed,
// it cannot be opened as asked, or the lock is not had within wait_ms.
std::optional<File> open(std::string_view path, Access access);

}  // namespace data_file
