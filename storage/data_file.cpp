// data_file.cpp: the one lock and the one save, in the same words on every
// platform; platform/file_system.h has only the calls.
//
// The lock is the book's own (Handle::try_lock), which every program takes
// whatever its rights. A rename puts another file under the book's name, so
// a lock once had is checked against the name: a program that waited on the
// old file opens the name again. Every write checks the name once more just
// before it: a file that lost the name to another tool is never written.
//
// A replace renames a new file over the book where that file can be the
// book in every respect; it is made so that only its owner may open it, and
// gets the book's identity before any byte of content. Elsewhere, and on a
// system that renames nothing over an open file (no directory_of), the book
// is written in place, only where no byte past the table would have to
// move: the new head over the old, which is saved first and written back
// when a write fails, then the cut. An overwrite, whose new content owes
// nothing to the old, is always in place.
#include "storage/data_file.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <utility>

namespace data_file {

namespace {

using file_system::Handle;
using file_system::Result;

constexpr std::chrono::milliseconds retry_pause{10};
// Names a replace tries for its new file before it writes in place.
constexpr int new_file_attempts = 64;
// How much of a leftover's start is compared with the first line.
constexpr std::size_t leftover_start = 256;
// How long a new file must have gone unwritten before it counts as a
// leftover: far longer than any save goes between two writes of its new
// file, so that one written by a program that shares no lock with this one
// (another route to the directory) is never taken for one.
constexpr std::chrono::seconds leftover_age{60};

// ---- waiting ------------------------------------------------------------------------

// Calls `step` until it is not busy, for at most wait_ms from the first
// busy answer: the clock is read only when something is busy.
template <typename Step>
Result within_wait(Step step)
{
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        const Result r = step();
        if (r != Result::busy) {
            return r;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline) {
            deadline = now + std::chrono::milliseconds(wait_ms);
        }
        if (now >= *deadline) {
            return Result::busy;
        }
        std::this_thread::sleep_for(retry_pause);
    }
}

// ---- new files and leftovers ---------------------------------------------------------

// The attempt-th name a new file of `book` is tried under. New files are
// made under the book's exclusive lock, so no two programs try at once and
// a plain count serves.
std::string new_file_name(std::string_view book, int attempt)
{
    std::string name(book);
    name += new_file_infix;
    std::string digits(new_file_digits, '0');
    for (std::size_t i = new_file_digits; attempt > 0 && i > 0; attempt /= 10) {
        digits[--i] = static_cast<char>('0' + attempt % 10);
    }
    return name + digits;
}

// The exact form a new file's name has: the book's name, the infix, digits.
bool is_new_file_name(std::string_view name, std::string_view book)
{
    const std::size_t prefix = book.size() + new_file_infix.size();
    return name.size() == prefix + new_file_digits && name.starts_with(book) &&
           name.substr(book.size()).starts_with(new_file_infix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// What remove_leftover found under a name.
enum class Leftover {
    removed,  // a leftover, removed
    other,    // no leftover: someone else's file, or none
    in_use,   // this program's new file, which a program may be writing
    stuck,    // a leftover that cannot be removed
};

bool same_file(const Stamp& a, const Stamp& b)
{
    return a.volume == b.volume && a.id == b.id;
}

// Removes `name` where it is what a killed replace leaves: a plain file of
// this user's with one link, not the open `book` itself, that no program
// is writing (its lock is free and it has gone unwritten for
// leftover_age), empty or beginning as `first_line` does.
Leftover remove_leftover(file_system::Directory& dir, std::string_view name, std::string_view first_line,
                         const Handle& book)
{
    Handle file;
    if (dir.open_entry(name, file) != Result::done) {
        return Leftover::other;
    }
    const std::optional<file_system::Info> info = file.info();
    const std::optional<file_system::Info> book_info = book.info();
    if (!info || !book_info || !info->plain || info->links != 1 || !dir.mine(file) ||
        same_file(info->stamp, book_info->stamp)) {
        return Leftover::other;
    }
    std::array<char, leftover_start> start{};
    const std::size_t want = std::min(first_line.size(), start.size());
    const long n = file.read_at(0, start.data(), want);
    if (n < 0 || !first_line.starts_with(std::string_view(start.data(), static_cast<std::size_t>(n)))) {
        return Leftover::other;
    }
    if (file.try_lock(false) != Result::done || !dir.unwritten_for(file, leftover_age)) {
        return Leftover::in_use;
    }
    return dir.remove(name, file) ? Leftover::removed : Leftover::stuck;
}

// A new file next to the book, removed again unless it was renamed over it.
class NewFile {
public:
    NewFile(file_system::Directory& dir, const Handle& book) : dir_(dir), book_(book) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (file_.valid()) {
            dir_.remove(name_, file_);
        }
    }

    // Makes it under the first free name and locks it from its making on,
    // so that no start takes it for a leftover while it is written. A
    // leftover of this program's under a name is removed and the name
    // taken; where one cannot be removed or may be in use, no further copy
    // is made (refused). done, refused or failed.
    Result make(std::string_view first_line)
    {
        for (int attempt = 0; attempt < new_file_attempts; ++attempt) {
            name_ = new_file_name(dir_.name(), attempt);
            Result r = create();
            if (r != Result::exists) {
                return r;
            }
            switch (remove_leftover(dir_, name_, first_line, book_)) {
            case Leftover::removed:
                r = create();
                if (r != Result::exists) {
                    return r;
                }
                break;
            case Leftover::in_use:
            case Leftover::stuck:
                return Result::refused;
            case Leftover::other:
                break;
            }
        }
        return Result::refused;
    }

    Handle& file() { return file_; }
    const std::string& name() const { return name_; }
    // It is the book now: it stays, and its handle goes to the caller.
    Handle keep() { return std::move(file_); }

private:
    // A file that cannot be locked is removed again when this goes.
    Result create()
    {
        const Result r = dir_.create(name_, file_);
        return r == Result::done && file_.try_lock(true) != Result::done ? Result::failed : r;
    }

    file_system::Directory& dir_;
    const Handle& book_;
    std::string name_;
    Handle file_;
};

// Reads exactly out.size() bytes from `offset`; false at an error or an
// early end.
bool read_exactly(const Handle& file, std::uint64_t offset, std::string& out)
{
    for (std::size_t at = 0; at < out.size();) {
        const long n = file.read_at(offset + at, out.data() + at, out.size() - at);
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The first line every head the program writes begins with, as far as a
// leftover needs it: the head's bytes up to its first line end.
std::string_view first_line_of(std::string_view head)
{
    return head.substr(0, head.find_first_of("\r\n"));
}

}  // namespace

// ---- the open book ------------------------------------------------------------------

file_system::Directory* File::directory()
{
    if (!directory_sought_) {
        directory_sought_ = true;
        directory_ = file_system::directory_of(path_, book_);
    }
    return directory_.get();
}

Stamp File::stamp() const
{
    const std::optional<file_system::Info> info = book_.info();
    return info ? info->stamp : Stamp{};
}

long File::read(char* buffer, std::size_t size)
{
    const long n = book_.read_at(next_read_, buffer, size);
    if (n > 0) {
        next_read_ += static_cast<std::uint64_t>(n);
    }
    return n;
}

bool File::append(std::string_view bytes)
{
    const std::optional<file_system::Info> info = book_.info();
    if (!info) {
        return false;
    }
    // At the file's real end, under the lock; a write cut short (a full
    // disk, a size limit) is taken back whole.
    const std::uint64_t end = info->stamp.size;
    if (!file_system::names(path_, *info)) {
        return false;
    }
    if (book_.write_at(end, bytes) && book_.sync()) {
        return true;
    }
    if (book_.cut(end)) {
        book_.sync();
    }
    return false;
}

bool File::replace(std::string_view head, std::uint64_t keep_from)
{
    const std::optional<file_system::Info> info = book_.info();
    if (!info) {
        return false;
    }
    const std::uint64_t size = info->stamp.size;
    keep_from = std::min(keep_from, size);
    const std::uint64_t kept = size - keep_from;

    // ---- by rename: a new file that is the book in every respect ----
    // (An empty book has nothing a write in place could lose. A directory
    // that keeps every name would keep the new file too, as a copy that no
    // one could remove.)
    file_system::Directory* dir = info->links == 1 && size > 0 ? directory() : nullptr;
    if (dir != nullptr && dir->removes_names()) {
        NewFile next(*dir, book_);
        const Result made = next.make(first_line_of(head));
        if (made == Result::failed) {
            return false;
        }
        Handle& file = next.file();
        if (made == Result::done && dir->copy_identity(book_, file)) {
            if (!file.write_at(0, head) ||
                (kept > 0 && !dir->copy_range(book_, keep_from, kept, file, head.size())) || !file.sync()) {
                return false;
            }
            // Never over a file another tool has put under the name.
            if (!file_system::names(path_, *info)) {
                return false;
            }
            const Result renamed = dir->rename_over(next.name(), file);
            if (renamed == Result::done) {
                book_ = next.keep();
                next_read_ = 0;
                dir->sync();  // the new book is in place already; this makes it last
                return true;
            }
            if (renamed != Result::refused) {
                return false;
            }
        }
    }

    // ---- in place: only where no byte past the table has to move ----
    if (kept > 0 && head.size() != keep_from) {
        return false;
    }
    return write_in_place(head, *info, kept, Sync::yes);
}

bool File::overwrite(std::string_view bytes)
{
    const std::optional<file_system::Info> info = book_.info();
    return info && write_in_place(bytes, *info, 0, Sync::no);
}

bool File::write_in_place(std::string_view head, const file_system::Info& info, std::uint64_t kept, Sync sync)
{
    const std::uint64_t size = info.stamp.size;
    const std::uint64_t new_size = head.size() + kept;
    // What the write covers of the old file, to be written back on a failure.
    std::string old(static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size())), '\0');
    if (!read_exactly(book_, 0, old) || !file_system::names(path_, info)) {
        return false;
    }
    // The new head on disk, then the cut of what is left of the old one past
    // it; a failure of either writes the old bytes back.
    const bool written = book_.write_at(0, head) && (sync == Sync::no || book_.sync()) &&
                         (new_size >= size || book_.cut(new_size));
    if (written) {
        if (new_size < size && sync == Sync::yes) {
            book_.sync();  // the table is on disk already: this makes the cut last
        }
        next_read_ = 0;
        return true;
    }
    if (book_.write_at(0, old) && book_.cut(size)) {
        book_.sync();
    }
    return false;
}

void File::remove_leftovers(std::string_view first_line)
{
    file_system::Directory* dir = directory();
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = dir->name() + std::string(new_file_infix);
    for (const std::string& name : dir->names_starting(prefix)) {
        if (is_new_file_name(name, dir->name())) {
            remove_leftover(*dir, name, first_line, book_);
        }
    }
}

// ---- opening ------------------------------------------------------------------------

std::optional<File> open(std::string_view path, Access access)
{
    const file_system::Open how = access == Access::read     ? file_system::Open::read
                                  : access == Access::change ? file_system::Open::write
                                                             : file_system::Open::create;
    const bool exclusive = access != Access::read;
    Handle book;
    // Opened, checked to be a plain file, locked, and then still the file
    // the name stands for; else opened again.
    const Result r = within_wait([&] {
        book = Handle();
        const Result opened = file_system::open(path, how, book);
        if (opened != Result::done) {
            return opened;
        }
        const std::optional<file_system::Info> info = book.info();
        if (!info || !info->plain) {
            return Result::refused;
        }
        const Result locked = book.try_lock(exclusive);
        if (locked != Result::done) {
            return locked;
        }
        return file_system::names(path, *info) ? Result::done : Result::busy;
    });
    if (r != Result::done) {
        return std::nullopt;
    }
    return File(std::string(path), std::move(book));
}

}  // namespace data_file
