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

TEST(Process, AFileSizeLimitIsAReportedFailureNotAKill)
{
    // The seed book does not fit: the write fails, is reported, and the
    // program goes on to its menu and exits normally.
    support::ProcessOptions options;
    options.input = "6\n";
    options.file_size_limit = 100;
    const support::ProcessResult r = support::run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(utf8(r.out).substr(0, utf8(support::open_failed_line()).size()), utf8(support::open_failed_line()));
}

}  // namespace
