// rewrite.cpp: replacing the data file from the table, and renumbering the
// rows a delete keeps.
#include <algorithm>
#include <optional>
#include <string>

#include "../console/texts.h"
#include "bytes.h"
#include "platform/data_file.h"
#include "storage.h"

namespace {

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

    const std::optional<std::string> current = data_file::read(layout::file_name);
    if (!current) {
        return false;  // the records past the table would be lost
    }
    book += past_the_table(*current);
    if (!data_file::replace(layout::file_name, *current, book)) {
        return false;
    }
    table_records = static_cast<int>(rows.size());
    return true;
}

void remove_stale_rewrites()
{
    data_file::remove_stale_new_file(layout::file_name);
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
