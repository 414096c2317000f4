// The real executable as a process: exit status and standard streams.
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/session.h"

namespace {

using support::utf8;

TEST(Process, ExitsWithZeroOnEveryWayOut)
{
    const std::string menu = support::menu_screen();
    struct Case {
        const char* input;
        std::string out;
    };
    const Case cases[] = {
        {"6\n", menu + "3"},
        {"", menu + "3"},
        {"9\n", menu + "3"},
        {"1\n", menu + "3" + support::view_question()},
        {"1\nA\nq\n", menu + "3" + support::view_question() +
                          support::seed_record(2) + support::continue_prompt()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        support::ProcessOptions options;
        options.input = c.input;
        const support::ProcessResult r = support::run_process(options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(utf8(r.out), utf8(c.out));
        EXPECT_EQ(r.file, support::seed_book());
    }
}

TEST(Process, EveryPromptIsOutBeforeTheProgramWaits)
{
    // Standard input stays open: the program must have written the whole
    // menu and prompt while it waits for the choice. Closing then ends it.
    support::ProcessOptions options;
    options.close_stdin = false;
    options.timeout = std::chrono::seconds(2);
    const support::ProcessResult r = support::run_process(options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(utf8(r.out), utf8(support::menu_screen()));
}

// Every operation once, on pipes: the same script gives these bytes on
// standard output and in a.txt from the executable of every platform (the
// Windows build runs this against phonebook.exe under Wine).
TEST(Process, EveryOperationGivesTheseExactBytes)
{
    using support::book;
    using support::record;
    const support::Contact li{"李四", "13900000004", "lisi@mail.com", "办公类"};
    const std::string chen_new = record(3, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"});
    support::ProcessOptions options;
    options.input = "1\nA\n0\n"                                          // view the office records
                    "2\n4 1\n" + support::entry_line(li) + "0\n" +        // add one from number 4
                    "3\n" + support::gbk("王小明") + "\n0\n" +            // dial
                    "4\n" + support::gbk("陈小红") + "\n" + chen_new + "0\n" +  // modify
                    "5\n" + support::gbk("张三") + "\n0\n" +              // delete
                    "6\n";
    const std::string seeds = support::seed_record(1) + support::seed_record(2) + support::seed_record(3);
    const std::string again = support::continue_prompt();
    const std::string out = support::menu_with(3) + support::view_question() + support::seed_record(2) + again +
                            support::add_start(3) + support::entry_prompt() + support::added_line() + again +
                            support::menu_with(4) + seeds + record(4, li) + support::dial_prompt() + "12300000002" +
                            again + support::menu_with(4) + support::modify_prompt() + support::modify_asked(3) +
                            support::modified_line() + again + support::menu_with(4) + support::delete_prompt() +
                            support::deleted_line() + again + support::menu_with(3);
    const support::ProcessResult r = support::run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(utf8(r.out), utf8(out));
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.file, book({record(1, support::wang), record(2, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"}),
                            record(3, li)}));
}

}  // namespace
