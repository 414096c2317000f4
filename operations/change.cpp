// change.cpp: choices 4 and 5, modifying and deleting contacts by name.
//
// Both act on every matching row in order. Modify rewrites the data file
// after each new line, delete once for all its matches, so every success
// message stands for a book that is on disk. A rewrite that fails ends the
// operation with "打开文件失败": nothing after it could be reported
// truthfully.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/texts.h"
#include "operations/lookup.h"
#include "operations/operations.h"
#include "storage/file_texts.h"
#include "storage/storage.h"

// ---- helpers ------------------------------------------------------------------

namespace {

// Runs the name dialogue, then `act` on every row of that name in order
// for as long as it returns true; says so once when nobody matched.
// Returns how many rows were acted on.
int act_on_matches(int count, std::string_view prompt, const std::function<bool(int)>& act)
{
    const std::optional<std::string> name = name_dialogue(prompt);
    if (!name) {
        return 0;
    }
    int found = 0;
    for (int j = 1; j <= count; ++j) {
        if (name_matches(j, *name)) {
            ++found;
            if (!act(j)) {
                return found;
            }
        }
    }
    if (found == 0) {
        console::print_line(texts::not_found);
    }
    return found;
}

}  // namespace

// ---- public functions -----------------------------------------------------------

void chang(storage::Book& book)
{
    std::vector<int> all_rows;
    for (int j = 1; j <= book.count; ++j) {
        all_rows.push_back(j);
    }
    act_on_matches(book.count, texts::modify_prompt, [&book, &all_rows](int j) {
        // Never waits: at a line start there is nothing to drop.
        console::discard_rest();
        // The row's position, and the column order the new line must follow.
        console::print(texts::modify_number_prefix);
        console::print_int(j);
        console::print("\n");
        console::print_line(file_texts::header_line.substr(0, file_texts::header_line.size() - 1));
        const std::optional<std::string> line = console::read_whole_line(layout::typed_line_max);
        if (!line) {
            return false;
        }
        storage::replace_row(book, j, *line + "\n");
        const bool rewritten = storage::rewrite(book, all_rows);
        console::print_line(rewritten ? texts::modify_done : texts::open_failed);
        return rewritten;
    });
}

void shancu(storage::Book& book)
{
    std::vector<bool> deleted(static_cast<std::size_t>(std::max(book.count, 0)) + 1, false);
    const int matches = act_on_matches(book.count, texts::delete_prompt, [&deleted](int j) {
        deleted[static_cast<std::size_t>(j)] = true;
        return true;
    });
    if (matches == 0) {
        return;
    }
    // The rows kept, each numbered by its new position.
    std::vector<int> kept;
    for (int j = 1; j <= book.count; ++j) {
        if (!deleted[static_cast<std::size_t>(j)]) {
            kept.push_back(j);
            storage::renumber_row(book, j, static_cast<int>(kept.size()));
        }
    }
    // One rewrite for all the matches, one success message for each.
    if (!storage::rewrite(book, kept)) {
        console::print_line(texts::open_failed);
        return;
    }
    for (int i = 0; i < matches; ++i) {
        console::print_line(texts::delete_done);
    }
}
