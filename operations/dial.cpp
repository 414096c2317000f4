// dial.cpp: choice 3, dialing a contact by name.
#include "console/console.h"
#include "console/texts.h"
#include "operations/lookup.h"
#include "operations/operations.h"
#include "storage/storage.h"

void bohao(int count)
{
    for (int j = 1; j <= count; ++j) {
        console::print(storage::row_text(j));
    }
    const std::optional<std::string> name = name_dialogue(texts::dial_prompt);
    if (!name) {
        return;
    }
    bool found = false;
    for (int j = 1; j <= count; ++j) {
        if (!name_matches(j, *name)) {
            continue;
        }
        found = true;
        // A short row has fewer digits to dial, or none; a CR LF row's CR
        // is its line end, no digit.
        std::string_view digits = storage::field(j, layout::phone);
        if (digits.ends_with('\r')) {
            const std::string_view after = storage::row_text(j).substr(layout::phone.offset + digits.size());
            if (after.empty() || after.front() == '\n') {
                digits.remove_suffix(1);
            }
        }
        for (std::size_t i = 0; i < digits.size(); ++i) {
            console::print(digits.substr(i, 1));
            console::pause();  // flushes the digit first
        }
    }
    // An empty book has no last row to give up at: nothing is said.
    if (!found && count > 0) {
        console::print_line(texts::not_found);
    }
}
