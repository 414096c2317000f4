// rewrite.cpp: replacing the data file from the table without ever leaving
// it half written, and renumbering the rows a delete keeps.
//
// The new book is written completely to a file of its own next to the real
// data file and only then renamed over it, so at every moment the data file
// is either the old book or the new one, however the program is stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "../console/texts.h"
#include "bytes.h"
#include "platform/posix_io.h"
#include "storage.h"

// ---- constants ----------------------------------------------------------------

namespace {

// The new file is private until it has the old file's bits.
constexpr int new_file_mode = 0600;
constexpr mode_t permission_bits = 07777;

// ---- helpers ------------------------------------------------------------------

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The file that "a.txt" stands for: the end of its symlink chain, or the
// name itself when it does not resolve (it does not exist yet).
//
// Every start asks, to clear a stale new file away: a plain file, or none,
// is the name itself, and only a symlink is walked. The C library's
// realpath walks it; the C++ path library would add a quarter to the
// executable's code and to its memory at every start.
std::string real_book_path()
{
    struct stat st {};
    if (::lstat(layout::file_name, &st) != 0 || !S_ISLNK(st.st_mode)) {
        return layout::file_name;
    }
    const std::unique_ptr<char, FreeDeleter> real(::realpath(layout::file_name, nullptr));
    return real ? std::string(real.get()) : std::string(layout::file_name);
}

std::string new_file_path(const std::string& real)
{
    return real + std::string(rewrite_suffix);
}

std::optional<std::string> read_whole(int fd)
{
    std::string bytes;
    std::array<char, bytes::read_chunk> chunk{};
    for (;;) {
        const long n = posix_io::read_some(fd, chunk.data(), chunk.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// What follows the banner, the header and the records the table stands
// for: the lines no load put in the table. Not simply what follows the 14th
// record: after the first rewrite of a delete with several matches the file
// holds fewer table records, and the first record past the table would
// then be taken for one of them and dropped.
std::string_view past_the_table(std::string_view file)
{
    const std::size_t table_lines = layout::header_lines + static_cast<std::size_t>(std::max(table_records, 0));
    std::size_t pos = 0;
    for (std::size_t line = 0; line < table_lines; ++line) {
        const std::size_t end = file.find('\n', pos);
        if (end == std::string_view::npos) {
            return {};
        }
        pos = end + 1;
    }
    return file.substr(pos);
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

// Makes the rename itself durable. The new book is already in place when
// this runs, so there is nothing left to undo if it fails.
void sync_directory(const std::string& real)
{
    // real is the bare name or an absolute path without a trailing slash.
    const std::size_t slash = real.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
    posix_io::UniqueFd fd = posix_io::open_file(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

// A space, an optional minus sign and 1 to 8 digits, then spaces up to the
// column's end; a digit right after the column means the number runs on.
bool well_formed_number_column(std::string_view text)
{
    const std::size_t end = layout::number_offset + layout::number_width;
    if (text.size() <= end || text[layout::number_offset] != ' ') {
        return false;
    }
    std::size_t i = layout::number_offset + 1;
    if (text[i] == '-') {
        ++i;
    }
    const std::size_t digits_start = i;
    while (i < end && bytes::is_digit(text[i])) {
        ++i;
    }
    if (i == digits_start || (i == end && bytes::is_digit(text[end]))) {
        return false;
    }
    for (; i < end; ++i) {
        if (text[i] != ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- public functions -----------------------------------------------------------

bool rewrite(const std::vector<int>& rows)
{
    std::string book(texts::banner_line);
    book += texts::header_line;
    for (const int j : rows) {
        if (j < 1 || j > static_cast<int>(layout::max_records)) {
            return false;
        }
        book += row_text(j);
    }

    const std::string real = real_book_path();
    struct stat old_file {};
    {
        posix_io::UniqueFd current = posix_io::open_file(real.c_str(), O_RDONLY);
        if (!current.valid() || ::fstat(current.get(), &old_file) != 0) {
            return false;
        }
        const std::optional<std::string> bytes = read_whole(current.get());
        if (!bytes) {
            return false;  // the records past the table would be lost
        }
        book += past_the_table(*bytes);
    }

    const std::string next = new_file_path(real);
    posix_io::UniqueFd fd =
        posix_io::open_file(next.c_str(), O_WRONLY | O_CREAT | O_EXCL, new_file_mode);
    if (!fd.valid()) {
        return false;  // whatever stands in the way is not ours to remove
    }
    RemovedUnlessKept cleanup(next);
    if (::fchmod(fd.get(), old_file.st_mode & permission_bits) != 0 ||
        !posix_io::write_all(fd.get(), book) || ::fsync(fd.get()) != 0 || !fd.close()) {
        return false;
    }
    if (::rename(next.c_str(), real.c_str()) != 0) {
        return false;
    }
    cleanup.keep();
    table_records = static_cast<int>(rows.size());
    sync_directory(real);
    return true;
}

void remove_stale_rewrites()
{
    const std::string stale = new_file_path(real_book_path());
    struct stat st {};
    // Only a plain file can be one we left; anything else is the user's.
    if (::lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::unlink(stale.c_str());
    }
}

bool renumber_row(int j, int number)
{
    const std::string column = number_column(number);
    Row& row = per[static_cast<std::size_t>(j)];
    if (column.size() != layout::number_width || !well_formed_number_column(row_text(j))) {
        return false;
    }
    column.copy(row.data() + layout::number_offset, column.size());
    return true;
}
