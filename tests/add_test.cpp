// Adding contacts: whole sessions through menu choice 2, with the records
// read back by the category listing to show that their columns land where
// the fixed-offset readers look.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/session.h"

namespace {

using support::Contact;
using support::add_duplicate;
using support::add_limit;
using support::add_not_two_numbers;
using support::add_start;
using support::added_line;
using support::entry_line;
using support::entry_prompt;
using support::gbk;
using support::record;

// ---- contacts ---------------------------------------------------------------

const Contact li{"李四", "13900000004", "lisi@mail.com", "办公类"};
const Contact zhao{"赵六", "13900000005", "zhao@mail.com", "个人类"};
const Contact sun{"孙七", "13900000006", "sun7@mail.com", "商务类"};

Contact office(int i)
{
    const std::string two = (i < 10 ? "0" : "") + std::to_string(i);
    return {"客户", "139000001" + two, "kehu" + two + "@mail.com", "办公类"};
}

// From the continue prompt after the add: back to the menu, choice 1, one
// letter; the listing and the final continue prompt (the input then ends).
std::string view_input(char letter)
{
    return std::string("0\n1\n") + letter + "\n";
}

std::string view_output(int count, const std::string& listed)
{
    return support::continue_prompt() + support::menu_screen() + std::to_string(count) + support::view_question() + listed +
           support::continue_prompt();
}

// ---- the ordinary add -------------------------------------------------------

TEST(Add, ThreeRecordsFromFourOnTheSeedBookAppearAtTheNextLoad)
{
    const support::Session s =
        support::run_gbk("2\n4 3\n" + entry_line(li) + entry_line(zhao) + entry_line(sun) + view_input('A'));
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + entry_prompt() + added_line() + entry_prompt() +
                         added_line() + view_output(6, support::seed_record(2) + record(4, li)));
    EXPECT_EQ(s.file, support::seed_book() + record(4, li) + record(5, zhao) + record(6, sun));
}

// Numbers that pass the limits; every record's columns must stay at their
// offsets, whatever its number, so the listing finds all of them.
TEST(Add, NumbersThatPassKeepEveryColumnInPlace)
{
    struct Case {
        std::string numbers;
        int first;
        int how_many;
    };
    const Case cases[] = {
        {"4 11", 4, 11},  // fills the book to exactly 14, numbers 10 to 14 among them
        {"10 2 and more words", 10, 2},
        {"0 1", 0, 1},
        {"-3 2", -3, 2},
        {"-9999999 1", -9999999, 1},  // the widest number the column holds
        {"1 11", 1, 11},  // numbers may repeat the book's own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers);
        std::string in = "2\n" + c.numbers + "\n";
        std::string out = add_start();
        std::string records;
        for (int i = 0; i < c.how_many; ++i) {
            in += entry_line(office(i));
            out += entry_prompt() + added_line();
            records += record(c.first + i, office(i));
        }
        const support::Session s = support::run_gbk(in + view_input('A'));
        EXPECT_EQ(s.out, out + view_output(3 + c.how_many, support::seed_record(2) + records));
        EXPECT_EQ(s.file, support::seed_book() + records);
    }
}

TEST(Add, ZeroOrNegativeCountsAskForNothingAndLeaveTheFile)
{
    for (const char* numbers : {"4 0", "4 -2", "-20 -5"}) {
        SCOPED_TRACE(numbers);
        // Whatever follows the numbers on their line is not an answer.
        const support::Session s = support::run_gbk("2\n" + std::string(numbers) + " 0 0\n0\n6\n");
        EXPECT_EQ(s.out, add_start() + support::continue_prompt() + support::menu_screen() + "3");
        EXPECT_EQ(s.file, support::seed_book());
    }
}

// ---- the limits ---------------------------------------------------------------

TEST(Add, RefusedNumbersAreAskedForAgain)
{
    struct Case {
        std::string numbers;  // refused pairs, one a line
        int refusals;
    };
    const Case cases[] = {
        {"1 15\n", 1},        // past the last number
        {"10 6\n", 1},
        {"1 14\n", 1},        // the last number is 14, but the book would hold 17
        {"1 12\n", 1},        // the book would hold 15
        {"-10000000 1\n", 1}, // wider than the number column
        {"2147483647 2147483647\n-2147483648 1\n", 2},
        {"1 15\n10 6\n1 12\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numbers);
        const support::Session s = support::run_gbk("2\n" + c.numbers + "4 1\n" + entry_line(li));
        std::string out = add_start();
        for (int i = 0; i < c.refusals; ++i) {
            out += add_limit();
        }
        EXPECT_EQ(s.out, out + entry_prompt() + added_line() + support::continue_prompt());
        EXPECT_EQ(s.file, support::seed_book() + record(4, li));
    }
}

TEST(Add, AFullBookTakesNoMore)
{
    std::string in = "2\n4 11\n";
    for (int i = 0; i < 11; ++i) {
        in += entry_line(office(i));
    }
    const support::Session s = support::run_gbk(in + "0\n2\n1 1\n14 0\n");
    const std::size_t second = s.out.rfind(support::menu_screen());
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(s.out.substr(second), add_start(14) + add_limit() + support::continue_prompt());
}

// ---- duplicates -----------------------------------------------------------------

TEST(Add, ADuplicateOfAStoredContactStartsOverAndKeepsTypingOrder)
{
    const Contact same_phone{"王二", "12300000002", "wang2@mail.com", "个人类"};
    const support::Session s =
        support::run_gbk("2\n4 3\n" + entry_line(li) + entry_line(same_phone) + "6 1\n" + entry_line(zhao) + view_input('B'));
    EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + entry_prompt() + add_duplicate() + entry_prompt() +
                         added_line() + view_output(5, support::seed_record(3) + record(6, zhao)));
    EXPECT_EQ(s.file, support::seed_book() + record(4, li) + record(6, zhao));
}

TEST(Add, ADuplicateOfARecordAddedInThisDialogueCountsAcrossPasses)
{
    const Contact li_again{"李小四", li.phone, "li4@mail.com", "商务类"};
    const Contact zhao_again{"赵小六", zhao.phone, "zhao6@mail.com", "办公类"};
    const support::Session s = support::run_gbk("2\n4 3\n" + entry_line(li) + entry_line(zhao) + entry_line(li_again) +
                                                "7 2\n" + entry_line(zhao_again) + "7 1\n" + entry_line(sun));
    EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + entry_prompt() + added_line() + entry_prompt() +
                         add_duplicate() + entry_prompt() + add_duplicate() + entry_prompt() + added_line() +
                         support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book() + record(4, li) + record(5, zhao) + record(7, sun));
}

TEST(Add, RecordsAddedBeforeADuplicateCountTowardsTheCapacity)
{
    const Contact same_phone{"某人", li.phone, "x@mail.com", "办公类"};
    // 1 11 passes on the seed book, but not once li is in it.
    const support::Session s =
        support::run_gbk("2\n4 2\n" + entry_line(li) + entry_line(same_phone) + "1 11\n5 1\n" + entry_line(zhao));
    EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + entry_prompt() + add_duplicate() + add_limit() +
                         entry_prompt() + added_line() + support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book() + record(4, li) + record(5, zhao));
}

TEST(Add, OnlyElevenDigitsInThePhoneColumnMakeADuplicate)
{
    const std::string seed_phone = "12300000001";
    const std::vector<std::string> lines = {
        gbk("张三     ") + "1230000000",            // ten digits, then the line end
        gbk("张三     ") + "1230000000x",           // a letter among them
        gbk("张三      ") + seed_phone,             // one byte to the right
        seed_phone + " " + seed_phone,              // the digits at the name's place
        gbk("张三     ") + "12300000001" + "9",     // the twelfth byte plays no part
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const support::Session s = support::run_gbk("2\n4 1\n" + lines[i] + "\n");
        const bool is_duplicate = i == lines.size() - 1;
        if (is_duplicate) {
            EXPECT_EQ(s.out, add_start() + entry_prompt() + add_duplicate());
            EXPECT_EQ(s.file, support::seed_book());
        } else {
            EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + support::continue_prompt());
            EXPECT_EQ(s.file, support::seed_book() + " 4       " + lines[i] + "\n");
        }
    }
}

// ---- what the entry line holds ------------------------------------------------------

TEST(Add, AnEntryIsWrittenAsTypedBehindTheNumberColumn)
{
    struct Case {
        std::string typed;   // without its line feed
        std::string stored;  // the record's text, without the number column and line feed
    };
    const std::string x89(89, 'x');
    const std::string x99(99, 'x');
    std::string chinese = "ab";
    for (int i = 0; i < 60; ++i) {
        chinese += gbk("中");
    }
    const Case cases[] = {
        {"just some text", "just some text"},
        {"100% %d %s %n %%", "100% %d %s %n %%"},
        {"", ""},
        {x89, x89},                                   // a record of 99 bytes, line feed included
        {x89 + "y", x89 + "y"},                       // longer than a row, still whole
        {std::string(98, 'x'), std::string(98, 'x')}, // the read takes it all but the line feed
        {x99, x99},                                   // the read stops just before the line feed
        {std::string(300, 'x'), x99},
        {chinese, chinese.substr(0, 98)},             // never half a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The rest of an over-long line must not become the second entry.
        const support::Session s = support::run_gbk("2\n4 2\n" + c.typed + "\n" + entry_line(li));
        EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + entry_prompt() + added_line() +
                             support::continue_prompt());
        EXPECT_EQ(s.file, support::seed_book() + " 4       " + c.stored + "\n" + record(5, li));
    }
}

TEST(Add, AnEntryCutOffByTheEndOfInputStillGetsItsLineFeed)
{
    const std::string entry = entry_line(li).substr(0, 30);
    const support::Session s = support::run_gbk("2\n4 1\n" + entry);
    EXPECT_EQ(s.out, add_start() + entry_prompt() + added_line() + support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book() + " 4       " + entry + "\n");
}

// ---- numbers that are not numbers -------------------------------------------------------

TEST(Add, BadNumbersDropTheirLineAndAreReadAgainAtEachOfTheThreeReads)
{
    const Contact same_phone{"某人", "12300000003", "x@mail.com", "办公类"};
    struct Read {
        const char* what;
        std::string before;  // the input that leads to this read
        std::string shown;   // what is on the screen when it reads
    };
    const Read reads[] = {
        {"question", "", ""},
        {"limit", "1 15\n", add_limit()},
        {"duplicate", "4 1\n" + entry_line(same_phone), entry_prompt() + add_duplicate()},
    };
    struct Bad {
        std::string input;
        int messages;
    };
    const Bad bads[] = {
        {"abc\n", 1},
        {"abc 4 1 def\n", 1},  // the whole line goes, numbers on it included
        {"4 x\n", 1},
        {"4\nx 5 5\n", 1},       // the bad bytes start a line of their own
        {"- 5\n", 1},
        {"99999999999 1\n", 1},
        {"1 -99999999999\n", 1},
        {"abc\n4\ndef\n", 2},
    };
    for (const Read& r : reads) {
        for (const Bad& b : bads) {
            SCOPED_TRACE(std::string(r.what) + ": " + b.input);
            const support::Session s = support::run_gbk("2\n" + r.before + b.input + "4 1\n" + entry_line(li));
            std::string out = add_start() + r.shown;
            for (int i = 0; i < b.messages; ++i) {
                out += add_not_two_numbers();
            }
            EXPECT_EQ(s.out, out + entry_prompt() + added_line() + support::continue_prompt());
            EXPECT_EQ(s.file, support::seed_book() + record(4, li));
        }
    }
}

// ---- the end of input ---------------------------------------------------------------------

TEST(Add, TheEndOfInputEndsTheProgramWithNothingWrittenForTheMissingAnswer)
{
    const Contact same_phone{"某人", "12300000001", "x@mail.com", "办公类"};
    struct Case {
        std::string input;
        std::string out;  // after the screen up to the two numbers
        std::string records;
    };
    const Case cases[] = {
        {"2\n", "", ""},
        {"2\n4", "", ""},
        {"2\n4 ", "", ""},
        {"2\nabc", add_not_two_numbers(), ""},
        {"2\n1 15\n", add_limit(), ""},
        {"2\n1 15\n4", add_limit(), ""},
        {"2\n4 3\n", entry_prompt(), ""},
        {"2\n4 3\n" + entry_line(li) + entry_line(zhao), entry_prompt() + added_line() + entry_prompt() + added_line() + entry_prompt(),
         record(4, li) + record(5, zhao)},
        {"2\n4 2\n" + entry_line(li) + entry_line(same_phone), entry_prompt() + added_line() + entry_prompt() + add_duplicate(),
         record(4, li)},
        {"2\n4 2\n" + entry_line(li) + entry_line(same_phone) + "5 1\n",
         entry_prompt() + added_line() + entry_prompt() + add_duplicate() + entry_prompt(), record(4, li)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const support::Session s = support::run_gbk(c.input);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(s.out, add_start() + c.out);
        EXPECT_EQ(s.file, support::seed_book() + c.records);
    }
}

// ---- the data file ---------------------------------------------------------------------------

// Every line feed of `text` as CR LF.
std::string crlf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// The record goes after a line end of the book's own kind where its last
// line lacks one, and nowhere a load would not read it.
TEST(Add, ARecordGoesWhereTheNextLoadReadsItAndNeverOntoAnUnfinishedLine)
{
    struct Case {
        const char* label;
        std::string book;
        bool added;
        std::string after;  // the book afterwards
    };
    const std::string seeds = support::seed_book();
    const std::string long_line = seeds + std::string(5000, 'x') + "\n";
    const Case cases[] = {
        {"LF, unfinished", seeds.substr(0, seeds.size() - 1), true, seeds + record(4, li)},
        {"CR LF, unfinished", crlf(seeds.substr(0, seeds.size() - 1)), true, crlf(seeds + record(4, li))},
        {"a line past the load's bound", long_line, false, long_line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        support::Run run;
        run.steps = {support::Step{"2\n4 1\n" + entry_line(li), [&] { support::write_file("a.txt", c.book); }}};
        const support::Session s = support::run(run);
        EXPECT_EQ(s.out, add_start() + entry_prompt() + (c.added ? added_line() : support::open_failed_line()) +
                             support::continue_prompt());
        EXPECT_EQ(s.file, c.after);
    }
}

TEST(Add, AFileThatCannotBeAppendedToStopsTheAddWithoutSuccess)
{
    support::Run run;
    run.steps = {
        support::Step{"2\n4 2\n"},
        // The book is loaded by now; then the file is taken away.
        support::Step{entry_line(li) + entry_line(zhao),
                      [] {
                          std::filesystem::remove("a.txt");
                          std::filesystem::create_directory("a.txt");
                      }},
    };
    const support::Session s = support::run(run);
    // The second entry line is not asked for: it is the continue answer.
    EXPECT_EQ(s.out, add_start() + entry_prompt() + support::open_failed_line() + support::continue_prompt());
    EXPECT_FALSE(s.file.has_value());
}

}  // namespace
