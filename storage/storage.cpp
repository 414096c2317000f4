// storage.cpp: the contact table, seeding, loading and the record helpers.
#include "storage/storage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "bytes.h"
#include "storage/data_file.h"
#include "storage/book_file.h"
#include "storage/file_texts.h"

namespace storage {

// ---- the table ------------------------------------------------------------

std::array<Row, layout::table_rows> per{};
std::array<char, layout::inform_size> inform{};

std::string_view Book::line(int j) const
{
    const Span& s = lines[static_cast<std::size_t>(j)];
    return std::string_view(head).substr(s.offset, s.length);
}

bool Book::crlf() const
{
    const std::size_t banner_end = head.find('\n');
    return banner_end != std::string::npos && banner_end > 0 && head[banner_end - 1] == '\r';
}

// ---- helpers --------------------------------------------------------------

namespace {

constexpr std::size_t lines_loaded_max = layout::header_lines + layout::max_records;
constexpr std::size_t seed_book_bytes = 299;  // banner, header and three records

// The seed book, put together from the file's texts when the program is
// compiled: a start only writes it.
constexpr std::array<char, seed_book_bytes> seed_book = [] {
    std::array<char, seed_book_bytes> book{};
    std::size_t at = 0;
    // text, then spaces up to width bytes.
    const auto put = [&](std::string_view text, std::size_t width = 0) {
        for (const char c : text) {
            book[at++] = c;
        }
        for (std::size_t i = text.size(); i < width; ++i) {
            book[at++] = ' ';
        }
    };
    // One seed record; its number is one digit.
    const auto seed = [&](std::string_view digit, std::string_view name, std::string_view phone,
                          std::string_view email, std::string_view category) {
        put(" ");
        put(digit, layout::number_width - 1);
        put(name, layout::name_width);
        put(phone, layout::phone_width);
        put(email, layout::email_width);
        put(category);
        put("\n");
    };
    put(file_texts::banner_line);
    put(file_texts::header_line);
    seed("1", file_texts::seed_name_1, "12300000001", "zhangsan@mail.com", file_texts::category_business);
    seed("2", file_texts::seed_name_2, "12300000002", "wangxm01@mail.com", file_texts::category_office);
    seed("3", file_texts::seed_name_3, "12300000003", "chenxh01@mail.com", file_texts::category_personal);
    return at == book.size() ? book : std::array<char, seed_book_bytes>{};
}();
static_assert(seed_book.back() == '\n', "the seed book fills its bytes exactly");

// text, then spaces up to width bytes, added to out in place.
void append_padded(std::string& out, std::string_view text, std::size_t width)
{
    out += text;
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

}  // namespace

// ---- record text helpers ----------------------------------------------------

std::string_view row_text(int j)
{
    const Row& row = per[static_cast<std::size_t>(j)];
    return std::string_view(row.data(), ::strnlen(row.data(), row.size()));
}

std::string_view field(std::string_view line, layout::Column column)
{
    line = line.substr(0, line.find('\n'));
    return line.substr(std::min(line.size(), column.offset), column.width);
}

std::string_view field(int j, layout::Column column)
{
    return field(row_text(j), column);
}

namespace {

// set_row on any row, the table's or not.
void store_row(Row& row, std::string_view line)
{
    const bool line_feed = !line.empty() && line.back() == '\n';
    std::string_view text = line_feed ? line.substr(0, line.size() - 1) : line;
    // A copy only for a line that holds NUL bytes.
    std::string clean;
    if (text.find('\0') != std::string_view::npos) {
        clean = bytes::without_nul(text);
        text = clean;
    }
    const std::string_view kept = bytes::cut_on_character(text, layout::row_text_max - 1);
    row.fill('\0');
    std::memcpy(row.data(), kept.data(), kept.size());
    if (line_feed || kept.size() < text.size()) {
        row[kept.size()] = '\n';
    }
}

// What a load makes of a file line (its line feed included, if it has
// one): it passes through the line buffer, at most its read's bytes, into
// the row.
void load_line(Row& row, std::string_view line)
{
    const std::size_t kept = std::min(line.size(), layout::file_line_read_max);
    std::memcpy(inform.data(), line.data(), kept);
    inform[kept] = '\0';
    store_row(row, std::string_view(inform.data(), kept));
}

}  // namespace

void set_row(int j, std::string_view line)
{
    store_row(per[static_cast<std::size_t>(j)], line);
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

std::string_view line_end(bool crlf)
{
    return crlf ? "\r\n" : "\n";
}

void end_line(std::string& line, bool crlf)
{
    if (crlf) {
        if (line.ends_with('\n')) {
            line.pop_back();
        }
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        line += line_end(true);
    } else if (!line.ends_with('\n')) {
        line += '\n';
    }
}

void add_book_head(std::string& book, bool crlf)
{
    for (const std::string_view line : {file_texts::banner_line, file_texts::header_line}) {
        if (crlf) {
            book += line.substr(0, line.size() - 1);
            book += line_end(true);
        } else {
            book += line;
        }
    }
}

// ---- reading the head of the file ---------------------------------------------------

bool read_head(data_file::File& file, Book& book)
{
    std::string& head = book.head;
    head.clear();
    head.reserve(bytes::read_chunk);  // one block holds a whole table of ordinary lines
    std::array<char, bytes::read_chunk> chunk;
    std::size_t line_start = 0;
    std::size_t lines = 0;
    bool at_end = false;
    // One line of the head a turn: a whole one, an unfinished last one, or
    // one too long for the table, which ends it.
    while (lines < lines_loaded_max) {
        const std::size_t line_feed = head.find('\n', line_start);
        const bool complete = line_feed != std::string::npos || at_end;
        const std::size_t end = line_feed != std::string::npos ? line_feed + 1 : head.size();
        if (end - line_start > layout::table_line_max) {
            break;
        }
        if (complete && end > line_start) {
            if (lines >= layout::header_lines) {
                ++book.count;
                book.lines[static_cast<std::size_t>(book.count)] = {line_start, end - line_start};
            }
            ++lines;
            line_start = end;
            continue;
        }
        if (at_end) {
            break;
        }
        const long n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            return false;
        }
        at_end = n == 0;
        head.append(chunk.data(), static_cast<std::size_t>(n));
    }
    book.stamp = file.stamp();
    head.resize(line_start);
    return true;
}

bool holds_phone(const Book& book, std::string_view phone)
{
    Row row{};
    for (int j = 1; j <= book.count; ++j) {
        load_line(row, book.line(j));
        if (field(std::string_view(row.data(), ::strnlen(row.data(), row.size())), layout::phone) == phone) {
            return true;
        }
    }
    return false;
}

bool unchanged(data_file::File& file, const Book& book)
{
    if (file.stamp() != book.stamp) {
        return false;
    }
    std::array<char, bytes::read_chunk> chunk;
    for (std::size_t at = 0; at < book.head.size();) {
        const std::size_t want = std::min(chunk.size(), book.head.size() - at);
        const long n = file.read(chunk.data(), want);
        if (n <= 0 || std::string_view(chunk.data(), static_cast<std::size_t>(n)) !=
                          std::string_view(book.head).substr(at, static_cast<std::size_t>(n))) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- seeding and loading ----------------------------------------------------

bool solve()
{
    std::optional<data_file::File> file = data_file::open(layout::file_name, data_file::Access::create);
    if (!file) {
        return false;
    }
    const std::string_view banner = file_texts::banner_line;
    file->remove_leftovers(banner.substr(0, banner.size() - 1));
    // In place: a start makes the book anew whatever it held, so a new file
    // would keep nothing more, and the file keeps its owner, mode, links and
    // the rest without a copy. Not synced: every start writes the same book,
    // so a crash loses nothing that a sync would keep.
    return file->overwrite(std::string_view(seed_book.data(), seed_book.size()));
}

std::optional<Book> load()
{
    std::optional<data_file::File> file = data_file::open(layout::file_name, data_file::Access::read);
    Book book;
    if (!file || !read_head(*file, book)) {
        return std::nullopt;
    }
    for (int j = 1; j <= book.count; ++j) {
        load_line(per[static_cast<std::size_t>(j)], book.line(j));
    }
    return book;
}

}  // namespace storage
