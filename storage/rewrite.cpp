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

}  // namespace

// ---- public functions -----------------------------------------------------------

bool rewrite(Book& book, const std::vector<int>& rows)
{
    Book written;
    written.count = book.count;
    written.file = book_head();
    for (const int j : rows) {
        if (j < 1 || j > static_cast<int>(layout::max_records)) {
            return false;
        }
        const std::size_t start = written.file.size();
        written.file += row_text(j);
        // No record is ever glued onto the one before it.
        if (written.file.back() != '\n') {
            written.file += '\n';
        }
        written.lines[static_cast<std::size_t>(j)] = {start, written.file.size() - start};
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
