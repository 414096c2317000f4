// Modifying and deleting through the whole program: the dialogues, every
// match acted on, renumbering, and the book on disk afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/renaming.h"
#include "tests/support/session.h"

namespace {

using namespace support;
using support::gbk;

// ---- modify ---------------------------------------------------------------

TEST(Modify, ReplacesTheRecordAndShowsItsPosition)
{
    const std::string typed = record(3, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"});
    const support::Session s = support::run_gbk("4\n" + gbk("陈小红") + "\n" + typed + "x\n");
    EXPECT_EQ(s.out, menu_with(3) + modify_prompt() + modify_asked(3) + modified_line() + support::continue_prompt());
    EXPECT_EQ(s.file, book({record(1, zhang), record(2, wang), typed}));
    EXPECT_EQ(s.status, 0);
}

// A NUL fills no column: the modify drops it as the add does (see
// Add.AnEntryIsWrittenAsTypedBehindTheNumberColumn), so the columns after
// it stay where they were typed.
TEST(Modify, ANulByteTypedInTheLineIsDropped)
{
    const std::string typed = record(3, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"});
    const std::string x98(98, 'x');
    struct Case {
        std::string typed;  // without its line feed
        std::string stored;
    };
    const Case cases[] = {
        {'\0' + typed.substr(0, typed.size() - 1), typed},
        {typed.substr(0, 13) + '\0' + typed.substr(13, typed.size() - 14), typed},  // inside the name column
        {x98 + '\0' + "y", x98 + "\n"},  // counted by the read's bound, then dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const support::Session s = support::run_gbk("4\n" + gbk("陈小红") + "\n" + c.typed + "\nx\n");
        EXPECT_EQ(s.out, menu_with(3) + modify_prompt() + modify_asked(3) + modified_line() + support::continue_prompt());
        EXPECT_EQ(s.file, book({record(1, zhang), record(2, wang), c.stored}));
    }
}

TEST(Modify, ShowsTheRowPositionNotTheNumberItCarries)
{
    const Contact li{"李四", "12300000007", "lisi0007@mail.com", "个人类"};
    const std::string typed = record(7, {"李四", "12300000077", "lisi0077@mail.com", "个人类"});
    const support::Session s = support::run(
        {{with_book(book({record(1, zhang), record(2, wang), record(3, chen), record(7, li)}),
                    "4\n" + gbk("李四") + "\n" + typed + "x\n")}});
    EXPECT_EQ(s.out, menu_with(4) + modify_prompt() + modify_asked(4) + modified_line() + support::continue_prompt());
    EXPECT_EQ(s.file, book({record(1, zhang), record(2, wang), record(3, chen), typed}));
}

TEST(Modify, EveryMatchIsAskedInTurnWithNoLineDroppedBetween)
{
    // A blind read before the second dialogue would swallow the second
    // line and store the continue answer in its place.
    const std::string first = record(2, {"王小明", "13800000001", "wang.one@mail.com", "办公类"});
    const std::string second = record(4, {"王小明", "13800000002", "wang.two@mail.com", "商务类"});
    const support::Session s = support::run(
        {{with_book(book({record(1, zhang), record(2, wang), record(3, chen), record(4, wang_too)}),
                    "4\n" + gbk("王小明") + "\n" + first + second + "x\n")}});
    EXPECT_EQ(s.out, menu_with(4) + modify_prompt() + modify_asked(2) + modified_line() + modify_asked(4) + modified_line() +
                         support::continue_prompt());
    EXPECT_EQ(s.file, book({record(1, zhang), first, record(3, chen), second}));
}

TEST(Modify, AnOverLongLineIsCutOnACharacterAndItsRestIsNoAnswer)
{
    std::string chinese = "X";  // puts the 98-byte limit inside a character
    for (int i = 0; i < 60; ++i) {
        chinese += gbk("长");
    }
    const std::string ascii(150, 'a');
    const std::string last = record(9, {"王小明", "13800000003", "wang.end@mail.com", "个人类"});
    const support::Session s = support::run({{with_book(
        book({record(1, wang), record(2, wang_too), record(3, wang)}),
        "4\n" + gbk("王小明") + "\n" + ascii + "\n" + chinese + "\n" + last + "x\n")}});
    EXPECT_EQ(s.out, menu_with(3) + modify_prompt() + modify_asked(1) + modified_line() + modify_asked(2) + modified_line() +
                         modify_asked(3) + modified_line() + support::continue_prompt());
    EXPECT_EQ(s.file, book({ascii.substr(0, 98) + "\n", chinese.substr(0, 97) + "\n", last}));
}

TEST(Modify, TheSameLineTypedBackLeavesTheFileAsItWas)
{
    const support::Session s = support::run_gbk("4\n" + gbk("张三") + "\n" + support::seed_record(1) + "x\n");
    EXPECT_EQ(s.out, menu_with(3) + modify_prompt() + modify_asked(1) + modified_line() + support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book());
}

TEST(Modify, TheEndOfInputInsteadOfTheLineWritesNothing)
{
    const support::Session s = support::run_gbk("4\n" + gbk("陈小红") + "\n");
    EXPECT_EQ(s.out, menu_with(3) + modify_prompt() + modify_asked(3));
    EXPECT_EQ(s.file, support::seed_book());
    EXPECT_EQ(s.status, 0);
}

// ---- nobody of that name ------------------------------------------------------

TEST(ModifyAndDelete, ReportNobodyOnceAndLeaveTheFileAlone)
{
    struct Case {
        const char* choice;
        std::string prompt;
        std::string book;
        int count;
        const char* name;
    };
    const std::string seeds = support::seed_book();
    const std::string empty = book({});
    const Case cases[] = {
        {"4", modify_prompt(), seeds, 3, "李四"},
        {"5", delete_prompt(), seeds, 3, "李四"},
        {"4", modify_prompt(), empty, 0, "张三"},
        {"5", delete_prompt(), empty, 0, "张三"},
        // Text past the name read's bound: the line is no name.
        {"4", modify_prompt(), seeds, 3, "王小明              x"},
        {"5", delete_prompt(), seeds, 3, "王小明              x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " " + c.name + " in " + std::to_string(c.count));
        // The continue answer "0" and choice 6: a second dialogue would
        // show up between them.
        const support::Session s =
            support::run({{with_book(c.book, std::string(c.choice) + "\n" + gbk(c.name) + "\n0\n6\n")}});
        EXPECT_EQ(s.out, menu_with(c.count) + c.prompt + not_found_line() + support::continue_prompt() +
                             menu_with(c.count));
        EXPECT_EQ(s.file, c.book);
    }
}

// ---- delete -----------------------------------------------------------------

TEST(Delete, RemovesTheRecordAndRenumbersTheOthers)
{
    struct Case {
        const char* typed;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"王小明", {record(1, zhang), record(2, chen)}},
        {"张三", {record(1, wang), record(2, chen)}},
        {"张三 ", {record(1, wang), record(2, chen)}},
        {"张三     ", {record(1, wang), record(2, chen)}},
        {"陈小红", {record(1, zhang), record(2, wang)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const support::Session s = support::run_gbk("5\n" + gbk(c.typed) + "\nx\n");
        EXPECT_EQ(s.out, menu_with(3) + delete_prompt() + deleted_line() + support::continue_prompt());
        EXPECT_EQ(s.file, book(c.left));
    }
}

TEST(ModifyAndDelete, ALastLineWithoutItsLineFeedGetsOneInTheRewrite)
{
    std::string unfinished = support::seed_book();
    unfinished.pop_back();
    const std::string typed = record(2, {"王小明", "13911112222", "wang.new@mail.com", "商务类"});
    struct Case {
        std::string input;
        std::string said;
        std::string file;
    };
    const Case cases[] = {
        {"5\n" + gbk("张三") + "\nx\n", delete_prompt() + deleted_line(), book({record(1, wang), record(2, chen)})},
        {"4\n" + gbk("王小明") + "\n" + typed + "x\n", modify_prompt() + modify_asked(2) + modified_line(),
         book({record(1, zhang), typed, record(3, chen)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const support::Session s = support::run({{with_book(unfinished, c.input)}});
        EXPECT_EQ(s.out, menu_with(3) + c.said + support::continue_prompt());
        EXPECT_EQ(s.file, c.file);
    }
}

// A row the operation leaves alone goes back to the file as the file held
// it, though its row holds other bytes: a line longer than a row, a NUL byte
// the load dropped, a line end unlike the book's.
TEST(ModifyAndDelete, ARowLeftAloneIsWrittenBackByteForByte)
{
    auto crlf = [](std::string text) {
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
            text.insert(at, "\r");
        }
        return text;
    };
    auto with_nul = [](std::string line, std::size_t at) {
        line.insert(at, 1, '\0');
        return line;
    };
    const std::string typed = record(1, {"张三", "13911112222", "zhang.new@mail.com", "商务类"});
    const std::string long_line = " 2       " + std::string(111, 'x') + "\n";
    const std::string odd_column_long = "abc      " + std::string(111, 'y') + "\n";
    std::string nul_column = record(2, wang);
    nul_column[2] = '\0';
    const std::string modify = "4\n" + gbk("张三") + "\n" + typed + "x\n";
    const std::string modify_said = modify_prompt() + modify_asked(1) + modified_line();
    const std::string remove = "5\n" + gbk("张三") + "\nx\n";
    const std::string remove_said = delete_prompt() + deleted_line();
    struct Case {
        const char* what;
        std::string before;
        std::string input;
        std::string said;
        std::string after;
    };
    const Case cases[] = {
        {"modify beside a long line", book({record(1, zhang), long_line, record(3, chen)}), modify, modify_said,
         book({typed, long_line, record(3, chen)})},
        {"modify beside a NUL in a name", book({record(1, zhang), with_nul(record(2, wang), 15), record(3, chen)}),
         modify, modify_said, book({typed, with_nul(record(2, wang), 15), record(3, chen)})},
        {"modify beside a CR LF line in an LF book", book({record(1, zhang), crlf(record(2, wang)), record(3, chen)}),
         modify, modify_said, book({typed, crlf(record(2, wang)), record(3, chen)})},
        {"modify beside an LF line in a CR LF book",
         crlf(book({record(1, zhang)})) + record(2, wang) + crlf(record(3, chen)), modify, modify_said,
         crlf(book({typed})) + record(2, wang) + crlf(record(3, chen))},
        {"delete beside a NUL in a number column", book({record(1, zhang), nul_column, record(3, chen)}), remove,
         remove_said, book({nul_column, record(2, chen)})},
        {"delete beside a long line with no number", book({record(1, zhang), odd_column_long, record(3, chen)}),
         remove, remove_said, book({odd_column_long, record(2, chen)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const support::Session s = support::run({{with_book(c.before, c.input)}});
        EXPECT_EQ(s.out, menu_with(3) + c.said + support::continue_prompt());
        EXPECT_EQ(utf8(s.file.value_or("")), utf8(c.after));
    }
}

TEST(Delete, RemovesEveryRecordOfTheName)
{
    const support::Session s = support::run(
        {{with_book(book({record(1, zhang), record(2, wang), record(3, chen), record(4, wang_too)}),
                    "5\n" + gbk("王小明") + "\nx\n")}});
    EXPECT_EQ(s.out, menu_with(4) + delete_prompt() + deleted_line() + deleted_line() + support::continue_prompt());
    EXPECT_EQ(s.file, book({record(1, zhang), record(2, chen)}));
}

// A fuzz finding (its minimised input is fuzz/regressions/
// delete_twice_past_the_table): a delete with two matches rewrote the book
// twice. The second rewrite kept the lines past the current file's 14th
// record, but the first had left only 13 table records in it, so the first
// record past the table was taken for one of them and dropped, though
// nobody had deleted it.
TEST(Delete, TwoMatchesKeepEveryRecordPastTheTable)
{
    // The i-th contact of the book, under the given number.
    auto contact = [](int number, int i, const std::string& name_utf8) {
        return record(number, name_utf8, "1390000" + std::to_string(1000 + i), "someone@mail.com", "个人类");
    };
    std::string before = book();
    std::string after = before;
    int kept = 0;
    for (int i = 1; i <= 16; ++i) {
        const bool twin = i == 3 || i == 5;
        const std::string name = twin ? "同名" : "联系人" + std::to_string(i);
        before += contact(i, i, name);
        if (!twin) {
            // Table rows are renumbered; the lines past the table stand as they were.
            after += contact(i <= 14 ? ++kept : i, i, name);
        }
    }
    const support::Session s = support::run({{with_book(before, "5\n" + gbk("同名") + "\nx\n")}});
    if (!support::renames_over_an_open_book()) {
        // In place the lines past the table would move: the first delete
        // fails, the book whole.
        EXPECT_EQ(utf8(s.out), utf8(menu_with(14) + delete_prompt() + support::open_failed_line() +
                                    support::continue_prompt()));
        EXPECT_EQ(s.file, before);
        return;
    }
    EXPECT_EQ(utf8(s.out), utf8(menu_with(14) + delete_prompt() + deleted_line() + deleted_line() +
                                support::continue_prompt()));
    EXPECT_EQ(s.file, after);
}

TEST(Delete, TwoDigitNumbersKeepTheColumnsInPlace)
{
    const char* names[] = {"赵一", "钱二", "孙三", "李四", "周五", "吴六", "郑七",
                           "王八", "冯九", "陈十", "褚十一", "卫十二", "蒋十三"};
    const char* categories[] = {"办公类", "个人类", "商务类"};
    auto contact = [&](std::size_t i) {
        return Contact{names[i], "1380000" + std::to_string(1000 + i), "someone@mail.com", categories[i % 3]};
    };
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string office;
    for (std::size_t i = 0; i < 13; ++i) {
        const Contact c = contact(i);
        before.push_back(record(static_cast<int>(i) + 1, c));
        if (i != 1) {
            after.push_back(record(static_cast<int>(after.size()) + 1, c));
            if (i % 3 == 0) {
                office += after.back();
            }
        }
    }
    const support::Session s = support::run(
        {{with_book(book(before), "5\n" + gbk("钱二") + "\n0\n1\nA\nx\n")}});
    EXPECT_EQ(s.file, book(after));
    // The listing reads the category at its fixed offset: it is only right
    // when the numbers 10 to 12 did not widen their column.
    EXPECT_EQ(s.out, menu_with(13) + delete_prompt() + deleted_line() + support::continue_prompt() + menu_with(12) +
                         view_question() + office +
                         support::continue_prompt());
}

TEST(Delete, ANumberColumnIsRenumberedWhereverItsNumberStands)
{
    // Rest of a record line after its number column, with a name of its own.
    auto rest = [](const char* name) { return entry_line({name, "12300000009", "someone@mail.com", "个人类"}); };
    struct Row {
        std::string column;  // as it stands in the file, and bytes of the name after it
        bool renumbered;
    };
    const Row rows[] = {
        {" -3      ", true},
        {" 12345678", true},
        {" 0       ", true},
        {"12       ", true},
        {"4        ", true},  // where the header puts 编号
        {"  7      ", true},
        {"        9", true},
        {" +5      ", true},
        {"   -42   ", true},
        {" 5x      ", false},
        {" 4  4    ", false},  // two numbers
        {" -       ", false},
        {"- 5      ", false},  // the sign apart from its digits
        {"         ", false},  // an empty column
        {"abc      ", false},
        // The column is its nine bytes, whatever follows: a digit after a
        // full column is the name's.
        {" 1234567890", true},
        {" -99999990x", true},  // an add's widest column before an entry "0x"
    };
    const char* names[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸", "子", "丑", "寅", "卯", "辰", "巳", "午"};
    static_assert(std::size(names) == std::size(rows));
    // Twelve rows a book: with the record deleted and a blank one (which has
    // no column to renumber) the table's fourteen are full.
    constexpr std::size_t per_book = 12;
    for (std::size_t from = 0; from < std::size(rows); from += per_book) {
        SCOPED_TRACE("the book from row " + std::to_string(from));
        std::vector<std::string> before = {record(1, zhang)};
        std::vector<std::string> after;
        for (std::size_t i = from; i < std::min(from + per_book, std::size(rows)); ++i) {
            before.push_back(rows[i].column + rest(names[i]));
            const std::string column = " " + std::to_string(i - from + 1) + std::string(i - from + 1 < 10 ? 7 : 6, ' ');
            const std::string& was = rows[i].column;
            after.push_back((rows[i].renumbered ? column + was.substr(column.size()) : was) + rest(names[i]));
        }
        before.push_back("\n");
        after.push_back("\n");
        const int count = static_cast<int>(before.size());
        const support::Session s = support::run({{with_book(book(before), "5\n" + gbk("张三") + "\nx\n")}});
        EXPECT_EQ(s.out, menu_with(count) + delete_prompt() + deleted_line() + support::continue_prompt());
        EXPECT_EQ(utf8(s.file.value_or("")), utf8(book(after)));
    }
}

}  // namespace
