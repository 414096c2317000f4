// Whole sessions where every byte counts: what each read takes of input
// typed ahead, what the dial says in an empty book, and what an add takes
// of a long entry line and of a long numbers line. Exact bytes out and
// exact bytes of a.txt.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/session.h"

namespace {

using support::gbk;
using support::utf8;

const std::string menu = support::menu_screen();
const std::string again = support::continue_prompt();
const std::string seeds = support::seed_record(1) + support::seed_record(2) + support::seed_record(3);

const support::Contact li{"李四", "13900000004", "lisi@mail.com", "办公类"};
const support::Contact zhao{"赵六", "13900000005", "zhao@mail.com", "个人类"};
// Lined up by eye on a UTF-8 terminal, where é fills one column: its two
// GBK bytes put the phone at byte 19 of the record.
const std::string zoe_by_eye = gbk("Zoé      13900000004     zoe@mail.com          个人类");
const std::string zoe_row = " 4       " + zoe_by_eye + "\n";

// 赵六's entry line as typed, without its line feed.
std::string zhao_typed()
{
    std::string line = support::entry_line(zhao);
    line.pop_back();
    return line;
}

// 赵六's entry line without its line feed, then x up to `length` bytes,
// with 中 where `chinese_at` says.
std::string long_entry(std::size_t length, std::optional<std::size_t> chinese_at = {})
{
    std::string line = zhao_typed();
    const std::string zhong = gbk("中");
    while (line.size() < length) {
        line += chinese_at && line.size() == *chinese_at ? zhong : "x";
    }
    return line;
}

// Adds the typed line as record 4 and 李四 as record 5, then answers 0 and
// ends at the next menu: the rest of a long line is neither an entry nor
// an answer. `numbers_rest` stands behind the two numbers on their line.
std::string add_input(const std::string& typed, const std::string& numbers_rest = "\n")
{
    return "2\n4 2" + numbers_rest + typed + "\n" + support::entry_line(li) + "0\n6\n";
}

std::string add_output()
{
    return support::add_start() + support::entry_prompt() + support::added_line() + support::entry_prompt() +
           support::added_line() + again + menu + "5";
}

std::string added_book(const std::string& stored)
{
    return support::seed_book() + " 4       " + stored + "\n" + support::record(5, li);
}

TEST(ExactSessions, TypedAheadAnEmptyBookAndLongEntries)
{
    struct Case {
        const char* what;
        std::optional<std::string> book;  // in place of the seeds before the first choice
        std::string input;                // GBK
        std::string out;
        std::string file;
    };
    const std::string view = menu + "3" + support::view_question();
    const std::string dial = menu + "3" + seeds + support::dial_prompt();
    const std::string empty = support::book();
    const Case cases[] = {
        // The view drops one byte after the choice; the next is the letter.
        {"1 A: the space goes, A is the letter", {}, "1 A\n0\n6\n",
         view + support::seed_record(2) + again + menu + "3", support::seed_book()},
        {"1A: A goes, the line feed is the letter", {}, "1A\n0\n6\n",
         view + support::view_wrong_option() + again + menu + "3", support::seed_book()},
        {"1  A: the second space is the letter", {}, "1  A\n0\n6\n",
         view + support::view_wrong_option() + again + menu + "3", support::seed_book()},
        // The name dialogue drops at most five bytes of the choice's line;
        // the name is the rest of that line.
        {"3 abcdefgh: the name is efgh", {}, "3 abcdefgh\n" + gbk("王小明\n") + "x\n",
         dial + support::not_found_line() + again, support::seed_book()},
        {"3 abcd王小明: the name is 王小明", {}, gbk("3 abcd王小明\n0\n6\n"),
         dial + "12300000002" + again + menu + "3", support::seed_book()},
        {"3 alone: the name is the next line", {}, gbk("3\n王小明\n0\n6\n"),
         dial + "12300000002" + again + menu + "3", support::seed_book()},
        // A character of two bytes and one column shifts every later field.
        {"Zoé lined up by eye, then dialled", {}, "2\n4 1\n" + zoe_by_eye + "\n0\n3\n" + gbk("Zoé") + "\n0\n1\nB\nx\n",
         support::add_start() + support::entry_prompt() + support::added_line() + again + menu + "4" + seeds +
             zoe_row + support::dial_prompt() + " 1390000000" + again + menu + "4" + support::view_question() +
             support::seed_record(3) + again,
         support::seed_book() + zoe_row},
        // Answers saved as UTF-8: its Chinese is no GBK name.
        {"3 and 王小明 in UTF-8: nobody", {}, "3\n王小明\nx\n", dial + support::not_found_line() + again,
         support::seed_book()},
        // A choice is its value, however many zeros lead it.
        {"00000000000003: the choice is 3", {}, gbk("00000000000003\n王小明\n0\n6\n"),
         dial + "12300000002" + again + menu + "3", support::seed_book()},
        {"5 abcd陈小红: the delete's name is 陈小红", {}, gbk("5 abcd陈小红\nx\n"),
         menu + "3" + support::delete_prompt() + support::deleted_line() + again,
         support::book({support::seed_record(1), support::seed_record(2)})},
        // The widest number column, then an entry that starts with a digit:
        // the delete renumbers the column's nine bytes and keeps the entry.
        {"-9999999 1 and 0x, then a delete", {}, gbk("2\n-9999999 1\n0x\n0\n5\n张三\nx\n"),
         support::add_start() + support::entry_prompt() + support::added_line() + again + menu + "4" +
             support::delete_prompt() + support::deleted_line() + again,
         support::book({support::record(1, support::wang), support::record(2, support::chen), " 3       0x\n"})},
        // An empty book: the dial says nothing after the name, modify and
        // delete say nobody is there.
        {"dial on an empty book", empty, gbk("3\n张三\nx\n"), menu + "0" + support::dial_prompt() + again, empty},
        {"modify on an empty book", empty, gbk("4\n张三\nx\n"),
         menu + "0" + support::modify_prompt() + support::not_found_line() + again, empty},
        {"delete on an empty book", empty, gbk("5\n张三\nx\n"),
         menu + "0" + support::delete_prompt() + support::not_found_line() + again, empty},
        // An entry line is written whole up to 98 bytes and its line feed;
        // past that, its first 99 bytes, never half a character.
        {"entry of 97 bytes", {}, add_input(long_entry(97)), add_output(), added_book(long_entry(97))},
        {"entry of 98 bytes ending in 中", {}, add_input(long_entry(98, 96)), add_output(),
         added_book(long_entry(98, 96))},
        {"entry of 99 bytes ending in 中", {}, add_input(long_entry(99, 97)), add_output(),
         added_book(long_entry(99, 97))},
        {"entry of 120 bytes, 中 across the 99th byte", {}, add_input(long_entry(120, 98)), add_output(),
         added_book(long_entry(98))},
        // At most 99 bytes of the numbers' line are dropped after the two
        // numbers; what stands past them is the first entry.
        {"98 bytes and the line feed after the numbers", {}, add_input(zhao_typed(), std::string(98, 'x') + "\n"),
         add_output(), added_book(zhao_typed())},
        {"99 bytes after the numbers, then the entry", {}, add_input(zhao_typed(), std::string(99, 'x')),
         add_output(), added_book(zhao_typed())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::Run r{{{c.input}}};
        if (c.book) {
            r.steps[0].before = [b = *c.book] { support::write_file("a.txt", b); };
        }
        const support::Session s = support::run(r);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(utf8(s.out), utf8(c.out));
        EXPECT_EQ(s.file, c.file);
    }
}

}  // namespace
