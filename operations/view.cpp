// view.cpp: choice 1, the contacts of one category.
#include <array>
#include <string_view>

#include "console/console.h"
#include "console/texts.h"
#include "operations/operations.h"
#include "storage/file_texts.h"
#include "storage/storage.h"

namespace {

void list_category(int count, std::string_view category)
{
    for (int j = 1; j <= count; ++j) {
        if (storage::field(j, layout::category) == category) {
            console::print(storage::row_text(j));
        }
    }
}

struct Choice {
    char letter;
    void (*list)(int count);
};

constexpr std::array<Choice, 3> choices{{
    {'A', printf_bangong},
    {'B', printf_geren},
    {'C', printf_shangwu},
}};

}  // namespace

void printf_bangong(int count)
{
    list_category(count, file_texts::category_office);
}

void printf_geren(int count)
{
    list_category(count, file_texts::category_personal);
}

void printf_shangwu(int count)
{
    list_category(count, file_texts::category_business);
}

void view_dialogue(int count)
{
    // One byte after the choice is dropped, whatever it is: normally the
    // line feed that ended it, but "1 A" lists A. At the end of input the
    // letter's read reports it.
    char dropped = 0;
    (void)console::read_char(dropped);
    console::print_line(texts::view_question);
    char letter = 0;
    if (!console::read_char(letter)) {
        return;
    }
    for (const Choice& choice : choices) {
        if (choice.letter == letter) {
            choice.list(count);
            return;
        }
    }
    console::print(texts::view_wrong_option);
}
