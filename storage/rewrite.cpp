// rewrite.cpp: replacing the data file from the table, and renumbering the
// rows a delete keeps.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "bytes.h"
#include "storage/data_file.h"
#include "storage/book_file.h"
#include "storage/storage.h"

namespace storage {

namespace {

// The column holds spaces and one optionally signed run of digits. The
// column is its nine bytes: a digit right after it is the name's.
bool holds_one_number(std::string_view text)
{
    constexpr std::size_t end = layout::number_offset + layout::number_width;
    if (text.size() < end) {
        return false;
    }
    const std::string_view column = text.substr(layout::number_offset, layout::number_width);
    std::size_t i = column.find_first_not_of(' ');
    if (i == std::string_view::npos) {
        return false;
    }
    if (column[i] == '-' || column[i] == '+') {
        ++i;
    }
    const std::size_t digits_start = i;
    while (i < column.size() && bytes::is_digit(column[i])) {
        ++i;
    }
    if (i == digits_start) {
        return false;
    }
    return column.find_first_not_of(' ', i) == std::string_view::npos;
}

// What row j is written as, by what the operation did to it. A line the
// program writes ends with the book's line end; one it leaves alone keeps
// its bytes, a line longer than a row included, and gets a line end only
// where the file's last line lacked one.
std::string row_line(const Book& book, int j)
{
    constexpr std::size_t column_end = layout::number_offset + layout::number_width;
    const std::string_view text = row_text(j);
    const std::string_view original = book.line(j);
    std::string line;
    switch (book.changes[static_cast<std::size_t>(j)]) {
    case Book::Change::none:
        line = original.empty() ? text : original;
        if (!line.ends_with('\n')) {
            line += line_end(book.crlf());
        }
        return line;
    case Book::Change::renumbered:
        // The row's column is the line's, rewritten in its own nine bytes.
        line = text.substr(0, column_end);
        line += original.substr(std::min(original.size(), column_end));
        break;
    case Book::Change::replaced:
        line = text;
        break;
    }
    end_line(line, book.crlf());
    return line;
}

}  // namespace

// ---- public functions -----------------------------------------------------------

bool rewrite(Book& book, const std::vector<int>& rows)
{
    Book written;
    written.count = book.count;
    add_book_head(written.head, book.crlf());
    for (const int j : rows) {
        if (j < 1 || j > static_cast<int>(layout::max_records)) {
            return false;
        }
        const std::string line = row_line(book, j);
        written.lines[static_cast<std::size_t>(j)] = {written.head.size(), line.size()};
        written.head += line;
    }
    // The check and the replace are one step for every program that shares
    // the book: another program's change since the load is not written over.
    std::optional<data_file::File> file = data_file::open(layout::file_name, data_file::Access::change);
    if (!file || !unchanged(*file, book) || !file->replace(written.head, book.head.size())) {
        return false;
    }
    written.stamp = file->stamp();
    book = std::move(written);
    return true;
}

void replace_row(Book& book, int j, std::string_view line)
{
    set_row(j, line);
    book.changes[static_cast<std::size_t>(j)] = Book::Change::replaced;
}

bool renumber_row(Book& book, int j, int number)
{
    const std::string column = number_column(number);
    Row& row = per[static_cast<std::size_t>(j)];
    Book::Change& change = book.changes[static_cast<std::size_t>(j)];
    // A row as loaded is renumbered only where its column is the line's own
    // (no NUL byte was dropped from it).
    const bool as_in_file = change != Book::Change::none ||
                            book.line(j).substr(0, layout::number_width) == row_text(j).substr(0, layout::number_width);
    if (column.size() != layout::number_width || !holds_one_number(row_text(j)) || !as_in_file) {
        return false;
    }
    column.copy(row.data() + layout::number_offset, column.size());
    if (change == Book::Change::none) {
        change = Book::Change::renumbered;
    }
    return true;
}

}  // namespace storage
