// change.cpp: choices 4 and 5, modifying and deleting contacts by name.
//
// Both act on every matching row in order and rewrite the data file after
// each one, so every success message stands for a book that is on disk. A
// rewrite that fails ends the operation with "打开文件失败": nothing after
// it could be reported truthfully.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../console/console.h"
#include "../console/texts.h"
#include "../storage/storage.h"
#include "lookup.h"
#include "operations.h"

// ---- helpers ------------------------------------------------------------------

namespace {

// Shows the row's position and the column order the new line must follow.
void print_modify_dialogue(int j)
{
    console::print(texts::modify_number_prefix);
    console::print_int(j);
    console::print("\n");
    const std::string_view header = texts::header_line;
    console::print_line(header.substr(0, header.size() - 1));
}

// Rows 1 to count without the deleted ones, each kept row numbered by its
// new position.
std::vector<int> renumbered_rows(int count, const std::vector<bool>& deleted)
{
    std::vector<int> kept;
    for (int j = 1; j <= count; ++j) {
        if (!deleted[static_cast<std::size_t>(j)]) {
            kept.push_back(j);
            renumber_row(j, static_cast<int>(kept.size()));
        }
    }
    return kept;
}

// Runs the name dialogue, then `act` on every row of that name in order
// for as long as it returns true; says so once when nobody matched.
void act_on_matches(int count, std::string_view prompt, const std::function<bool(int)>& act)
{
    const std::optional<std::string> name = name_dialogue(prompt);
    if (!name) {
        return;
    }
    bool found = false;
    for (int j = 1; j <= count; ++j) {
        if (name_matches(j, *name)) {
            found = true;
            if (!act(j)) {
                return;
            }
        }
    }
    if (!found) {
        console::print_line(texts::not_found);
    }
}

// Shows how the rewrite went; true when the operation may go on.
bool report(bool rewritten, std::string_view done)
{
    console::print_line(rewritten ? done : texts::open_failed);
    return rewritten;
}

std::vector<int> all_rows(int count)
{
    std::vector<int> rows;
    for (int j = 1; j <= count; ++j) {
        rows.push_back(j);
    }
    return rows;
}

}  // namespace

// ---- public functions -----------------------------------------------------------

void chang(int count)
{
    act_on_matches(count, texts::modify_prompt, [count](int j) {
        // Never waits: at a line start there is nothing to drop.
        console::discard_rest();
        print_modify_dialogue(j);
        const std::optional<std::string> line = console::read_whole_line(layout::typed_line_max);
        if (!line) {
            return false;
        }
        set_row(j, *line);
        return report(rewrite(all_rows(count)), texts::modify_done);
    });
}

void shancu(int count)
{
    std::vector<bool> deleted(static_cast<std::size_t>(std::max(count, 0)) + 1, false);
    act_on_matches(count, texts::delete_prompt, [count, &deleted](int j) {
        // Every match so far stays out, so no success is undone by the next.
        deleted[static_cast<std::size_t>(j)] = true;
        return report(rewrite(renumbered_rows(count, deleted)), texts::delete_done);
    });
}
