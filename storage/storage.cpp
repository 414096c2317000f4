// storage.cpp: the contact table, seeding, loading and the record helpers.
#include "storage.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "../console/texts.h"
#include "bytes.h"
#include "platform/posix_io.h"

// ---- the table ------------------------------------------------------------

std::array<Row, layout::table_rows> per{};
std::array<char, layout::inform_size> inform{};
int table_records = 0;

// ---- helpers --------------------------------------------------------------

namespace {

constexpr std::size_t lines_loaded_max = layout::header_lines + layout::max_records;
constexpr std::size_t seed_book_bytes = 299;  // banner, header and three records

struct Seed {
    int number;
    std::string_view name;
    std::string_view phone;
    std::string_view email;
    std::string_view category;
};

// text, then spaces up to width bytes, added to out in place.
void append_padded(std::string& out, std::string_view text, std::size_t width)
{
    out += text;
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

// Built in place in the book: seeding runs at every start, and a string
// per column would cost more than the file's whole I/O.
void append_seed_record(std::string& book, const Seed& s)
{
    book += number_column(s.number);
    append_padded(book, s.name, layout::name_width);
    append_padded(book, s.phone, layout::phone_width);
    append_padded(book, s.email, layout::email_width);
    book += s.category;
    book += '\n';
}

// Reads a file line by line through a fixed chunk.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Reads the next line into `inform` (at most file_line_read_max bytes
    // kept, line feed not kept) and consumes the whole line. Returns the
    // kept length, or -1 at the end of the file.
    long next()
    {
        std::size_t kept = 0;
        bool any = false;
        // A span at a time rather than a byte at a time: every menu step
        // loads the whole file.
        for (;;) {
            if (pos_ == len_ && !refill()) {
                break;
            }
            any = true;
            const char* start = chunk_.data() + pos_;
            const std::size_t left = len_ - pos_;
            const void* line_feed = std::memchr(start, '\n', left);
            const std::size_t span =
                line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) : left;
            const std::size_t taken = std::min(span, layout::file_line_read_max - kept);
            std::memcpy(inform.data() + kept, start, taken);
            kept += taken;
            pos_ += line_feed ? span + 1 : span;
            if (line_feed) {
                break;
            }
        }
        inform[kept] = '\0';
        return any ? static_cast<long>(kept) : -1;
    }

    // True when the file could not be read (a directory in its place, an
    // I/O error): what was read so far is not the book.
    bool failed() const { return failed_; }

private:
    bool refill()
    {
        if (done_) {
            return false;
        }
        const long n = posix_io::read_some(fd_, chunk_.data(), chunk_.size());
        if (n <= 0) {
            done_ = true;
            failed_ = n < 0;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        return true;
    }

    int fd_;
    // Only bytes below len_ are ever read; zeroing it at every load would
    // cost more than reading the book.
    std::array<char, bytes::read_chunk> chunk_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace

// ---- record text helpers ----------------------------------------------------

std::string_view row_text(int j)
{
    const Row& row = per[static_cast<std::size_t>(j)];
    return std::string_view(row.data(), ::strnlen(row.data(), row.size()));
}

void set_row(int j, std::string_view text)
{
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    // Only a line that holds NUL bytes needs a cleaned copy; every load
    // passes each line through here.
    std::string clean;
    if (text.find('\0') != std::string_view::npos) {
        for (const char c : text) {
            if (c != '\0') {
                clean += c;
            }
        }
        text = clean;
    }
    const std::string_view kept = bytes::cut_on_character(text, layout::row_text_max - 1);
    Row& row = per[static_cast<std::size_t>(j)];
    row.fill('\0');
    std::memcpy(row.data(), kept.data(), kept.size());
    row[kept.size()] = '\n';
}

std::string number_column(int number)
{
    std::array<char, 16> digits{};
    const auto [end, err] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    (void)err;  // an int always fits
    std::string column = " ";
    append_padded(column, std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())),
                  layout::number_width - 1);
    return column;
}

std::string pad(std::string_view text, std::size_t width)
{
    std::string padded;
    append_padded(padded, text, width);
    return padded;
}

// ---- seeding and loading ----------------------------------------------------

bool solve()
{
    remove_stale_rewrites();

    const Seed seeds[] = {
        {1, texts::seed_name_1, "12300000001", "zhangsan@mail.com", texts::category_business},
        {2, texts::seed_name_2, "12300000002", "wangxm01@mail.com", texts::category_office},
        {3, texts::seed_name_3, "12300000003", "chenxh01@mail.com", texts::category_personal},
    };
    std::string book;
    book.reserve(seed_book_bytes);
    book += texts::banner_line;
    book += texts::header_line;
    for (const Seed& s : seeds) {
        append_seed_record(book, s);
    }

    posix_io::UniqueFd fd =
        posix_io::open_file(layout::file_name, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.valid()) {
        return false;
    }
    const bool written = posix_io::write_all(fd.get(), book);
    return fd.close() && written;
}

std::optional<int> load()
{
    posix_io::UniqueFd fd = posix_io::open_file(layout::file_name, O_RDONLY);
    if (!fd.valid()) {
        return std::nullopt;
    }
    LineReader reader(fd.get());
    int count = 0;
    for (std::size_t lines = 0; lines < lines_loaded_max; ++lines) {
        const long kept = reader.next();
        if (kept < 0) {
            break;
        }
        if (lines < layout::header_lines) {
            continue;
        }
        ++count;
        set_row(count, std::string_view(inform.data(), static_cast<std::size_t>(kept)));
    }
    if (reader.failed()) {
        table_records = 0;
        return std::nullopt;
    }
    table_records = count;
    return count;
}
