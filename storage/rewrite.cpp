// rewrite.cpp: replacing the data file from the table, and renumbering the
// rows a delete keeps.
#include <string>
#include <utility>

#include "bytes.h"
#include "platform/data_file.h"
#include "storage/storage.h"

namespace storage {

namespace {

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
    if (column.size() != layout::number_width || !well_formed_number_column(row_text(j))) {
        return false;
    }
    column.copy(row.data() + layout::number_offset, column.size());
    return true;
}

}  // namespace storage
