// rewrite.cpp: replacing the data file from the table, and renumbering the
// rows a delete keeps.
#include <string>
#include <utility>

#include "bytes.h"
#include "platform/data_file.h"
#include "storage/storage.h"

namespace storage {

namespace {

// The column holds spaces and one optionally signed run of digits, which
// does not run on past it.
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
    if (i == digits_start || (i == column.size() && text.size() > end && bytes::is_digit(text[end]))) {
        return false;
    }
    return column.find_first_not_of(' ', i) == std::string_view::npos;
}

// What row j is written as. A row the operation left as the load made it
// is its line's bytes in the file, a line longer than a row included; one
// that only got a new number column is those bytes behind the new column.
// Any other row is its text. A line always ends with its line feed.
std::string row_line(const Book& book, int j)
{
    const std::string_view text = row_text(j);
    const std::string_view original = book.line(j);
    std::string line(text);
    if (!original.empty()) {
        const std::string loaded = loaded_row(original);
        constexpr std::size_t column_end = layout::number_offset + layout::number_width;
        if (text == loaded) {
            line = original;
        } else if (text.size() > column_end && loaded.size() > column_end && original.size() > column_end &&
                   text.substr(column_end) == loaded.substr(column_end) &&
                   original.substr(0, column_end) == loaded.substr(0, column_end)) {
            line = text.substr(0, column_end);
            line += original.substr(column_end);
        }
    }
    // No record is ever glued onto the one before it.
    if (!line.ends_with('\n')) {
        line += '\n';
    }
    return line;
}

}  // namespace

// ---- public functions -----------------------------------------------------------

bool rewrite(Book& book, const std::vector<int>& rows)
{
    Book written;
    written.count = book.count;
    add_book_head(written.file);
    for (const int j : rows) {
        if (j < 1 || j > static_cast<int>(layout::max_records)) {
            return false;
        }
        const std::string line = row_line(book, j);
        written.lines[static_cast<std::size_t>(j)] = {written.file.size(), line.size()};
        written.file += line;
    }
    written.past_table = written.file.size();
    written.file += book.rest();
    if (!data_file::replace(layout::file_name, book.file, written.file)) {
        return false;
    }
    book = std::move(written);
    return true;
}

bool renumber_row(int j, int number)
{
    const std::string column = number_column(number);
    Row& row = per[static_cast<std::size_t>(j)];
    if (column.size() != layout::number_width || !holds_one_number(row_text(j))) {
        return false;
    }
    column.copy(row.data() + layout::number_offset, column.size());
    return true;
}

}  // namespace storage
