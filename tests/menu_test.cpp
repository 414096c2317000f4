// Whole-program sessions of the menu loop: start, choices, the continue
// prompt and the end of input.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/session.h"

namespace {

using support::utf8;

// The expected outputs below are built by joining these pieces in the order the program prints
// them. A step shows the menu, then the number of records it loaded, so menu + "3" is a step over
// the three seed records.
const std::string menu = support::menu_screen();
const std::string again = support::continue_prompt();
const std::string question = support::view_question();
const std::string open_failed = support::open_failed_line();
const std::string clear(support::clear_sequence);

TEST(Start, SeedsTheBookAndEndsOnSix)
{
    const support::Session s = support::run_gbk("6\n");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(utf8(s.out), utf8(menu + "3"));
    ASSERT_TRUE(s.file);
    EXPECT_EQ(*s.file, support::seed_book());
    // The size pins the whole file: the five lines counted in the next test, 49 + 61 + 3 * 63
    // bytes, make 299, so nothing can follow the last newline.
    EXPECT_EQ(s.file->size(), 299U);
}

TEST(Start, SeedLinesHaveTheirFixedLengths)
{
    const support::Session s = support::run_gbk("6\n");
    ASSERT_TRUE(s.file);
    std::vector<std::size_t> lengths;
    std::size_t from = 0;
    // Each length counts its newline, since from is moved to the byte after it. Bytes after the
    // last newline would not be counted here.
    for (std::size_t lf = s.file->find('\n'); lf != std::string::npos; lf = s.file->find('\n', from)) {
        lengths.push_back(lf + 1 - from);
        from = lf + 1;
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{49, 61, 63, 63, 63}));
}

// The old file has 5026 bytes, far more than the 299 of the seed book, so a start that wrote over
// its beginning without cutting the rest would leave a tail and fail the comparison.
TEST(Start, ReplacesABookLeftByAnEarlierRun)
{
    support::Run r{{{"6\n"}}};
    r.setup = [] { support::write_file("a.txt", "old contents\nthat must go\n" + std::string(5000, 'x')); };
    const support::Session s = support::run(r);
    ASSERT_TRUE(s.file);
    EXPECT_EQ(*s.file, support::seed_book());
}

// 2147483648 is one more than a signed 32-bit integer holds. After the UTF-8 mark comes a valid
// view session, so skipping the mark would print the view question and fail. The UTF-16 literal is
// split because \xFE would take the 1 as another hex digit, and its length 6 is given because it
// contains zero bytes.
TEST(Menu, EveryChoiceOutsideOneToFiveEndsAfterTheCount)
{
    // The last two: answers saved with a byte-order mark, UTF-8 and UTF-16.
    const std::string inputs[] = {"6\n", "7\n", "0\n", "-1\n", "abc\n", "", "   \n", "2147483648\n",
                                  std::string("\xEF\xBB\xBF") + "1\nA\nx\n",
                                  std::string("\xFF\xFE" "1\0\n\0", 6)};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const support::Session s = support::run_gbk(input);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(utf8(s.out), utf8(menu + "3"));
        EXPECT_EQ(s.file, support::seed_book());
    }
}

TEST(Menu, ZeroBringsBackAFreshMenuStep)
{
    const support::Session s = support::run_gbk("1\nA\n0\n6\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(2) + again + menu + "3"));
}

// The blank in " 0" is itself the answer, so the 0 after it does not bring the menu back, and an
// empty line is an answer too. The trailing 6 would show a second menu if the loop went on.
TEST(Menu, AnyOtherAnswerEndsTheProgram)
{
    for (const char* answer : {"x\n", "\n", "1\n", " 0\n"}) {
        SCOPED_TRACE(answer);
        const support::Session s = support::run_gbk(std::string("1\nA\n") + answer + "6\n");
        EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(2) + again));
    }
}

TEST(Menu, RestOfTheAnswerLineIsTheNextChoice)
{
    // Only the first character answers; "1" then waits as the next choice.
    const support::Session s = support::run_gbk("1\nA\n01\nC\nx\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(2) + again + menu + "3" +
                                question + support::seed_record(1) + again));
}

TEST(Menu, ThePendingRestIsDiscardedBeforeTheAnswer)
{
    // "A and more" leaves " and more" pending after the letter; the answer
    // is read from the next line.
    const support::Session s = support::run_gbk("1\nA and more\n0\n6\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(2) + again + menu + "3"));
}

// These are the inputs of ZeroBringsBackAFreshMenuStep with \r\n for \n, and the output must be
// the same.
TEST(Menu, WindowsLineEndsAreLineEnds)
{
    const support::Session s = support::run_gbk("1\r\nA\r\n0\r\n6\r\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(2) + again + menu + "3"));
}

// The clear sequence and the final newline are expected only on a terminal; the piped sessions
// above expect neither.
TEST(Menu, OnATerminalEveryStepStartsOnACleanScreenAndTheLastLineIsEnded)
{
    support::Run r{{{"1\nA\n0\n6\n"}}};
    r.terminal = true;
    const support::Session s = support::run(r);
    EXPECT_EQ(utf8(s.out),
              utf8(clear + menu + "3" + question + support::seed_record(2) + again + clear + menu + "3\n"));
}

// A last line without its newline still counts: "1\nA" shows the record just as "1\nA\n" does, and
// a final 0 brings back the menu, whose step then ends after the count because no choice is left.
TEST(EndOfInput, EndsTheProgramAtOnceWhereverItComes)
{
    struct Case {
        const char* input;
        std::string out;
    };
    const Case cases[] = {
        {"", menu + "3"},
        {"1", menu + "3" + question},
        {"1\n", menu + "3" + question},
        {"1\nA", menu + "3" + question + support::seed_record(2) + again},
        {"1\nA\n", menu + "3" + question + support::seed_record(2) + again},
        {"1\nA\n0", menu + "3" + question + support::seed_record(2) + again + menu + "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const support::Session s = support::run_gbk(c.input);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(utf8(s.out), utf8(c.out));
        EXPECT_EQ(s.file, support::seed_book());
    }
}

TEST(DataFile, ABookThatCannotBeCreatedIsReportedAndTheProgramGoesOn)
{
    // On a terminal the start's message stays above the first menu; the
    // next step clears as every step does.
    struct Case {
        bool terminal;
        std::string out;
    };
    // The first message comes from the start, the second from the step's own load, which then
    // counts 0 records. The view still asks its question, and the answer A lists nothing before
    // the continue prompt.
    const std::string first_step = open_failed + menu + open_failed + "0" + question + again;
    const Case cases[] = {
        {false, first_step + menu + open_failed + "0"},
        {true, first_step + clear + menu + open_failed + "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal ? "terminal" : "pipe");
        support::Run r{{{"1\nA\n0\n6\n"}}};
        r.terminal = c.terminal;
        // A directory in the file's place defeats root as well.
        r.setup = [] { ASSERT_TRUE(std::filesystem::create_directory("a.txt")); };
        const support::Session s = support::run(r);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(utf8(s.out), utf8(c.out));
        EXPECT_FALSE(s.file);
    }
}

// The new book holds the same record twice, so the second count must be 2 and the view must list
// both: a kept copy of the first load would give 3 and one record, and dropping duplicates would
// give 1.
TEST(DataFile, EveryStepLoadsTheBookAfresh)
{
    // The file changes behind the program's back between two steps.
    support::Run r{{{"1\nC\n0\n"}, {"1\nC\nx\n"}}};
    r.steps[1].before = [] {
        support::write_file("a.txt", support::book({support::seed_record(1), support::seed_record(1)}));
    };
    const support::Session s = support::run(r);
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + question + support::seed_record(1) + again + menu + "2" +
                                question + support::seed_record(1) + support::seed_record(1) + again));
}

}  // namespace
