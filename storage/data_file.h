// data_file.h: the book opened under its one lock, and the one way to save
// it. docs/design.md's data-file section says why each rule is there.
//
// The functions move the bytes the caller names and know nothing of the
// format. A File is the book opened and locked for one operation; its end
// lets the lock go. Only a plain file is a book: anything else in its
// place is refused without waiting on it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace data_file {

// How long an open waits for the lock (on Windows also for a file held
// without sharing) before it fails.
inline constexpr int wait_ms = 1000;

using Stamp = file_system::Stamp;

// Whether a write in place syncs the new content to disk before it reports.
enum class Sync { yes, no };

// A replace's keep_from that keeps none of the old bytes.
inline constexpr std::uint64_t nothing_kept = UINT64_MAX;

enum class Access {
    read,    // a shared lock; the file must exist
    change,  // the exclusive lock; the file must exist and be writable
    create,  // as change, making an empty book where there is none
};

// A new file of a replace: the book's name, this, and new_file_digits digits.
inline constexpr std::string_view new_file_infix = ".rewrite-";
inline constexpr std::size_t new_file_digits = 6;

class File {
public:
    // The file as it stands now.
    Stamp stamp() const;
    // Reads the file's next bytes, up to `size`: the count, 0 at the end,
    // -1 on an error. The first read after open() starts at the start.
    long read(char* buffer, std::size_t size);

    // The rest of these need Access::change or Access::create, and write
    // only while the path still names this file: where another file has
    // taken the name they fail and write nothing.

    // Appends `bytes` at the file's end. True: they are on disk. False: the
    // file ends where it ended before.
    bool append(std::string_view bytes);
    // Makes the file `head` followed by its own bytes from `keep_from` on
    // (none past its end). By a rename where a new file can be the book in
    // every respect, else in place where that loses nothing: the bytes past
    // `keep_from` stay where they are, or there are none. True: the File
    // stands for the new content, on disk. False: the book holds its old
    // table.
    bool replace(std::string_view head, std::uint64_t keep_from);
    // Makes the file `bytes` and nothing else, always in place: for content
    // made anew whatever the file held, where a new file would keep nothing
    // more and the file itself keeps all of its identity. The bytes first,
    // then the cut; not synced. True and false as replace.
    bool overwrite(std::string_view bytes);
    // Removes the new files that killed replaces left next to the book:
    // only plain ones of the exact name form, with one link, owned by this
    // user, empty or beginning as `first_line` does, never the book itself,
    // and none that a program may still be writing (locked, or written
    // within the last minute).
    void remove_leftovers(std::string_view first_line);

private:
    File(std::string path, file_system::Handle book) : path_(std::move(path)), book_(std::move(book)) {}
    friend std::optional<File> open(std::string_view path, Access access);
    // The real book's directory, found once per File; nullptr where it
    // cannot be, or where no save is by a new file.
    file_system::Directory* directory();
    // The in-place half of replace on the file `info` describes: `head`, then
    // the `kept` bytes already past it.
    bool write_in_place(std::string_view head, const file_system::Info& info, std::uint64_t kept, Sync sync);

    std::string path_;
    file_system::Handle book_;
    std::uint64_t next_read_ = 0;
    std::unique_ptr<file_system::Directory> directory_;
    bool directory_sought_ = false;
};

// Opens the book at `path` and takes its lock, shared for a read and
// exclusive else. nullopt when it is refused, cannot be opened as asked, or
// the lock is not had within wait_ms.
std::optional<File> open(std::string_view path, Access access);

}  // namespace data_file
