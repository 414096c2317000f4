// storage.cpp: the contact table, seeding, loading and the record helpers.
#include "storage/storage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "bytes.h"
#include "platform/data_file.h"
#include "storage/file_texts.h"

namespace storage {

// ---- the table ------------------------------------------------------------

std::array<Row, layout::table_rows> per{};
std::array<char, layout::inform_size> inform{};

std::string_view Book::line(int j) const
{
    const Span& s = lines[static_cast<std::size_t>(j)];
    return std::string_view(file).substr(s.offset, s.length);
}

std::string_view Book::rest() const
{
    return std::string_view(file).substr(past_table);
}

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
        for (const char c : text) {
            if (c != '\0') {
                clean += c;
            }
        }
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

std::string loaded_row(std::string_view line)
{
    Row row{};
    load_line(row, line);
    return std::string(row.data(), ::strnlen(row.data(), row.size()));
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

void add_book_head(std::string& book)
{
    book += file_texts::banner_line;
    book += file_texts::header_line;
}

// ---- seeding and loading ----------------------------------------------------

bool solve()
{
    data_file::remove_stale_new_file(layout::file_name);

    const Seed seeds[] = {
        {1, file_texts::seed_name_1, "12300000001", "zhangsan@mail.com", file_texts::category_business},
        {2, file_texts::seed_name_2, "12300000002", "wangxm01@mail.com", file_texts::category_office},
        {3, file_texts::seed_name_3, "12300000003", "chenxh01@mail.com", file_texts::category_personal},
    };
    std::string book;
    book.reserve(seed_book_bytes);
    add_book_head(book);
    for (const Seed& s : seeds) {
        book += number_column(s.number);
        append_padded(book, s.name, layout::name_width);
        append_padded(book, s.phone, layout::phone_width);
        append_padded(book, s.email, layout::email_width);
        book += s.category;
        book += '\n';
    }

    return data_file::create(layout::file_name, book);
}

std::optional<Book> load()
{
    std::optional<std::string> file = data_file::read(layout::file_name);
    if (!file) {
        return std::nullopt;
    }
    Book book;
    book.file = std::move(*file);
    const std::string_view bytes = book.file;
    std::size_t pos = 0;
    for (std::size_t lines = 0; lines < lines_loaded_max && pos < bytes.size(); ++lines) {
        const std::size_t line_feed = bytes.find('\n', pos);
        const std::size_t end = line_feed == std::string_view::npos ? bytes.size() : line_feed + 1;
        const std::string_view line = bytes.substr(pos, end - pos);
        if (lines >= layout::header_lines) {
            ++book.count;
            book.lines[static_cast<std::size_t>(book.count)] = {pos, line.size()};
            load_line(per[static_cast<std::size_t>(book.count)], line);
        }
        pos = end;
    }
    book.past_table = pos;
    return book;
}

}  // namespace storage
