// data_file.h: every file system call made on the book, one
// implementation file per platform. The README's data-file section says
// why each rule is there.
//
// The functions move the bytes the caller names and know nothing of the
// format. A File is the book opened and locked for one operation; its end
// lets the lock go. Only a plain file is a book: anything else in its
// place, or a symlink the system would not follow for this user, is
// refused without waiting on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace data_file {

// How long an open waits for the lock (on Windows also for a file held
// without sharing) before it fails.
inline constexpr int wait_ms = 1000;

// One state of the file, only compared: equal stamps mean the same file
// with the same size and times.
struct Stamp {
    std::uint64_t volume = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Whether a replace syncs the new content to disk before it reports.
enum class Sync { yes, no };

// A replace's keep_from that keeps none of the old bytes.
inline constexpr std::uint64_t nothing_kept = UINT64_MAX;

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
    // Reads the file's next bytes, up to `size`: the count, 0 at the end,
    // -1 on an error. The first read after open() starts at the start.
    long read(char* buffer, std::size_t size);

    // The rest of these need Access::change.

    // Appends `bytes`, creating the file when it is missing. True: they are
    // on disk. False: the file ends where it ended before.
    bool append(std::string_view bytes);
    // Makes the file `head` followed by its own bytes from `keep_from` on
    // (none past its end): by renaming a new file over the book where that
    // file can be the book in every respect (plain, one link, the same
    // owner, group and mode, a directory that allows it), else in place.
    // True: the File stands for the new content. False: on the rename path
    // the book is as it was.
    bool replace(std::string_view head, std::uint64_t keep_from, Sync sync = Sync::yes);
    // Removes the new files that killed replaces left next to the book:
    // only plain ones of the exact name form, with one link, owned by this
    // user, empty or beginning as `first_line` does. Called at start.
    void remove_leftovers(std::string_view first_line);

private:
    File() = default;
    friend std::optional<File> open(std::string_view path, Access access);

    // The platform's handles (-1 for none): the book, what holds the lock,
    // the book's directory where the platform works through one; and the
    // real file's path or name.
    std::intptr_t file_ = -1;
    std::intptr_t lock_ = -1;
    std::intptr_t directory_ = -1;
    std::string real_;
};

// Opens and locks the book at the end of `path`'s symlinks. nullopt when
// it is refused, cannot be opened as asked, or the lock is not had within
// wait_ms.
std::optional<File> open(std::string_view path, Access access);

}  // namespace data_file
