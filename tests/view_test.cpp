// Choice 1: the contacts of one category.
#include <gtest/gtest.h>

#include "tests/support/session.h"

namespace {

using support::utf8;

const std::string menu = support::menu_screen();
const std::string again = support::continue_prompt();
const std::string question = support::view_question();
const std::string wrong = support::view_wrong_option();

// A session that puts `book` in place of the seeds before the first
// choice, then views with `letter_line`.
support::Session view(const std::string& letter_line, std::optional<std::string> book = {})
{
    support::Run r{{{"1\n" + letter_line + "x\n"}}};
    if (book) {
        r.steps[0].before = [b = *book] { support::write_file("a.txt", b); };
    }
    return support::run(r);
}

TEST(View, EachLetterListsItsCategoryOnTheSeedBook)
{
    const std::pair<const char*, int> cases[] = {{"A\n", 2}, {"B\n", 3}, {"C\n", 1}};
    for (const auto& [letter, seed] : cases) {
        SCOPED_TRACE(letter);
        const support::Session s = view(letter);
        EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(seed) + again));
        EXPECT_EQ(s.file, support::seed_book());
    }
}

TEST(View, AnyOtherLetterIsAWrongOption)
{
    for (const char* letter : {"a\n", "1\n", "\n", "D\n", " A\n"}) {
        SCOPED_TRACE(letter);
        const support::Session s = view(letter);
        // The message has no line feed; the continue prompt begins with one.
        EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + wrong + again));
    }
}

TEST(View, ASpaceAfterTheChoiceIsTheLetterAndTheNextLineTheAnswer)
{
    // One space goes with the choice, the next is the letter; the rest of
    // that line is dropped, and "A" answers the continue prompt.
    const support::Session s = support::run_gbk("1   \nA\n0\n6\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + wrong + again));
}

TEST(View, OnlyTheCategoryColumnDecides)
{
    const std::string office = support::record(1, "李四", "12300000009", "li@mail.com", "办公类");
    const std::string trailing = office.substr(0, office.size() - 1) + "   more\n";
    const std::string shifted = " 10       " + office.substr(9);  // category one byte late
    const std::string short_row = office.substr(0, 60) + "\n";
    const std::string percent = support::record(4, "%s%n", "12300000004", "%d@x.com", "办公类");
    const std::string book = support::book({office, trailing, shifted, short_row, support::seed_record(3), percent});
    const support::Session s = view("A\n", book);
    EXPECT_EQ(utf8(s.out), utf8(menu + "6" + question + office + trailing + percent + again));
}

TEST(View, ALastLineWithoutItsLineFeedIsListedAsItStands)
{
    std::string book = support::seed_book();
    book.pop_back();
    const std::string last = support::seed_record(3).substr(0, support::seed_record(3).size() - 1);
    const support::Session s = view("B\n", book);
    // The continue prompt's own line feed ends the row.
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + last + again));
    EXPECT_EQ(s.file, book);
}

TEST(View, AnEmptyCategoryOrBookPrintsNothing)
{
    const std::string head = support::book();
    const support::Session none = view("B\n", head + support::seed_record(1));
    EXPECT_EQ(utf8(none.out), utf8(menu + "1" + question + again));
    const support::Session empty = view("A\n", head);
    EXPECT_EQ(utf8(empty.out), utf8(menu + "0" + question + again));
}

}  // namespace
