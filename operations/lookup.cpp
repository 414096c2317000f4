// lookup.cpp: reading a name and finding the rows that carry it.
#include "operations/lookup.h"

#include <algorithm>

#include "console/console.h"
#include "storage/storage.h"

namespace {

// A name longer than this cannot equal any name column; keeping a little
// more than the column is enough to tell.
constexpr std::size_t name_read_max = 2 * layout::name_width + 2;

std::string_view trim_trailing_spaces(std::string_view text)
{
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> name_dialogue(std::string_view prompt)
{
    console::discard_rest();
    console::print_line(prompt);
    const std::optional<std::string> line = console::read_whole_line(name_read_max);
    if (!line) {
        return std::nullopt;
    }
    return std::string(trim_trailing_spaces(*line));
}

bool name_matches(int row, std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    std::string_view column = storage::row_text(row);
    column = column.substr(std::min(column.size(), layout::name_offset), layout::name_width);
    column = column.substr(0, column.find('\n'));
    return trim_trailing_spaces(column) == name;
}
