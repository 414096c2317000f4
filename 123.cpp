// 123.cpp: the entry point and the menu step.
#include <array>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/texts.h"
#include "menu.h"
#include "operations/operations.h"
#include "platform/standard_streams.h"
#include "storage/storage.h"

// ---- the menu -------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 7> menu_lines{
    texts::menu_title,  texts::menu_view,   texts::menu_add,  texts::menu_dial,
    texts::menu_modify, texts::menu_delete, texts::menu_exit,
};

// Choices 1 to 5, in order; every other choice ends the program.
constexpr std::array<void (*)(storage::Book&), 5> operations{
    [](storage::Book& book) { view_dialogue(book.count); },
    [](storage::Book& book) { add_dialogue(book.count); },
    [](storage::Book& book) { bohao(book.count); },
    chang,
    shancu,
};

}  // namespace

bool menu_select(bool clear)
{
    if (clear) {
        console::clear_screen();
    }
    for (const std::string_view line : menu_lines) {
        console::print_line(line);
    }
    console::print(texts::menu_prompt);

    int choice = 0;
    const bool chosen = console::read_int(choice) == console::Read::ok;

    // The book is loaded for every choice, the ones that end the program
    // included, and before the choice is looked at.
    std::optional<storage::Book> loaded = storage::load();
    if (!loaded) {
        console::print_line(texts::open_failed);
        loaded.emplace();  // nothing loaded: no records
    }
    console::print_int(loaded->count);

    if (!chosen || choice < 1 || choice > static_cast<int>(operations.size())) {
        return false;
    }
    operations[static_cast<std::size_t>(choice - 1)](*loaded);
    if (console::ended()) {
        return false;
    }

    console::print_line(texts::continue_prompt);
    console::discard_rest();
    char answer = 0;
    return console::read_char(answer) && answer == '0';
}

int run_phonebook()
{
    // When the start cannot make the book anew, its message stays on the
    // screen above the first menu: the user is to see that the book was
    // not made anew.
    const bool seeded = storage::solve();
    if (!seeded) {
        console::print_line(texts::open_failed);
    }
    for (bool clear = seeded; menu_select(clear); clear = true) {
    }
    console::end_last_line();
    return 0;
}

// ---- the entry point ------------------------------------------------------

#ifndef PHONEBOOK_NO_MAIN
int main()
{
    return platform::with_standard_streams(run_phonebook);
}
#endif
