// lookup.cpp: reading a name and finding the rows that carry it.
#include "operations/lookup.h"

#include "console/console.h"
#include "storage/storage.h"

namespace {

// A name longer than this cannot equal any name column; keeping a little
// more than the column is enough to tell.
constexpr std::size_t name_read_max = 2 * layout::name_width + 2;
// What is left of the menu choice's line, up to this many bytes, is dropped
// before the prompt; a longer rest is where the name starts.
constexpr std::size_t choice_rest_max = 5;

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
    // At the end of input the name's read reports it.
    (void)console::read_line(choice_rest_max);
    console::print_line(prompt);
    const std::optional<console::WholeLine> line = console::read_whole_line_with_rest(name_read_max);
    if (!line) {
        return std::nullopt;
    }
    if (!line->rest_blank) {
        return std::string();  // longer than any name: no name at all
    }
    return std::string(trim_trailing_spaces(line->kept));
}

bool name_matches(int row, std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    return trim_trailing_spaces(storage::field(row, layout::name)) == name;
}
