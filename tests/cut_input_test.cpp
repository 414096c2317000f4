// The input ending anywhere: one long session that uses every operation,
// cut after every byte. Each cut run must end at once with status 0, having
// printed exactly what the whole session printed up to the wait that found
// the end (plus the text the partial last line earns), and leave a book that
// keeps the harness's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "fuzz/harness.h"
#include "tests/support/process.h"
#include "tests/support/session.h"

namespace {

using support::gbk;
using support::utf8;

// View, add (a bad number, a refusal, a duplicate and its restart), modify,
// delete, view again, and last the dial, whose pauses a real process sleeps.
std::string session()
{
    std::string s = gbk("1\nA\n0\n");
    s += gbk("2\nabc\n4 20\n4 2\n");
    s += support::entry_line({"李四", "12300000004", "lisi0001@mail.com", "办公类"});
    s += support::entry_line({"孙七", "12300000002", "sun00001@mail.com", "个人类"});  // the phone of a seed
    s += gbk("5 1\n");
    s += support::entry_line({"赵六", "12300000006", "zhao0001@mail.com", "商务类"});
    s += gbk("0\n4\n陈小红\n");
    s += support::record(3, "陈小红", "12300000033", "chenxh02@mail.com", "商务类");
    s += gbk("0\n5\n王小明\n0\n1\nC\n0\n3\n张三\n0\n6\n");
    return s;
}

// What a cut run may print past the whole session's output at the wait
// that found the end. A cut right after a line feed (or at the very start)
// gave the program no partial answer: then nothing, or only the record count
// when it waited for a menu choice, since the book is loaded and counted
// for every choice. A cut inside a line hands over its start as a line.
void expect_nothing_for_the_missing_answer(const std::string& before, const std::string& extra)
{
    const std::string prompt = support::menu_screen();
    const bool at_menu = before.size() >= prompt.size() &&
                         before.compare(before.size() - prompt.size(), prompt.size(), prompt) == 0;
    if (at_menu) {
        EXPECT_FALSE(extra.empty());
        EXPECT_EQ(extra.find_first_not_of("0123456789"), std::string::npos) << utf8(extra);
    } else {
        EXPECT_EQ(utf8(extra), "");
    }
}

TEST(CutInput, TheWholeSessionKeepsEveryCheck)
{
    const fuzz::Outcome whole = fuzz::run(session());
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.problems.empty()) << utf8(whole.problems.empty() ? "" : whole.problems[0]);
    // Every byte was taken; the session's last choice ends the program, so it
    // never asks past the end.
    EXPECT_EQ(whole.waits.size(), session().size());
    EXPECT_EQ(whole.pauses, 11U);  // 张三 was dialed
}

TEST(CutInput, EveryCutEndsAtOnceWithTheOutputSoFar)
{
    const std::string input = session();
    const fuzz::Outcome whole = fuzz::run(input);
    ASSERT_EQ(whole.waits.size(), input.size());
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        const fuzz::Outcome o = fuzz::run(std::string_view(input).substr(0, cut));
        EXPECT_EQ(o.status, 0);
        for (const std::string& problem : o.problems) {
            ADD_FAILURE() << utf8(problem);
        }
        // Every byte was taken, and the program asked once more only to find
        // the end (unless it had ended anyway: the whole session).
        EXPECT_EQ(o.waits.size(), std::min(cut + 1, input.size()));
        const std::string before = cut < input.size() ? whole.out.substr(0, whole.waits[cut]) : whole.out;
        ASSERT_EQ(utf8(o.out.substr(0, before.size())), utf8(before));
        if (cut == 0 || input[cut - 1] == '\n') {
            expect_nothing_for_the_missing_answer(before, o.out.substr(before.size()));
        }
    }
}

TEST(CutInput, TheRealProgramExitsWithZeroAtEveryCut)
{
    // Up to the end of the dial's name line: past it, a real process sleeps
    // five and a half seconds per run, and the in-process sweep covers it.
    const std::string input = session();
    const std::size_t dial_name_end = input.rfind(gbk("张三\n")) + gbk("张三\n").size();
    for (std::size_t cut = 0; cut < dial_name_end; ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        support::ProcessOptions options;
        options.input = input.substr(0, cut);
        options.timeout = std::chrono::seconds(20);
        const support::ProcessResult r = support::run_process(options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        ASSERT_TRUE(r.file);
        for (const std::string& problem : fuzz::check_step(support::seed_book(), *r.file, r.out, "")) {
            ADD_FAILURE() << utf8(problem);
        }
    }
}

}  // namespace
