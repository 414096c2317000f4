// The fuzz corpus replayed: every input the fuzzer kept, the hand-made seed
// sessions and the regression cases of its findings run again through the
// same harness and its checks, on every `make test`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/support/corpus.h"
#include "tests/support/session.h"

namespace {

// The program's exit status and the harness's problems with one session.
std::vector<std::string> check_session(const std::string& input)
{
    const fuzz::Outcome o = fuzz::run(input);
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> problems;
    for (const std::string& problem : o.problems) {
        problems.push_back(support::utf8(problem));
    }
    return problems;
}

TEST(FuzzReplay, SeedSessions)
{
    support::replay("seeds", check_session);
}

TEST(FuzzReplay, MinimisedCorpus)
{
    support::replay("corpus", check_session);
}

TEST(FuzzReplay, Findings)
{
    support::replay("regressions", check_session);
}

// ---- the harness itself: its rule of pieces and the faults its checks catch ----

using support::gbk;

const std::string head = support::book();
const std::string deleted = support::deleted_line();
const std::string added = support::added_line();

TEST(Harness, RunsTheProgramAsASessionDoes)
{
    const std::string input = gbk("1\nA\n0\n3\n王小明\n0\n6\n");
    const fuzz::Outcome o = fuzz::run(input);
    const support::Session s = support::run_gbk(input);
    EXPECT_EQ(support::utf8(o.out), support::utf8(s.out));
    EXPECT_EQ(o.file, s.file);
    EXPECT_EQ(o.pauses, s.pauses.size());
    EXPECT_TRUE(o.problems.empty());
}

TEST(Harness, PutsABodyInPlaceAtTheNextMenuPrompt)
{
    const std::string office = support::record(1, "李四", "12300000004", "lisi0001@mail.com", "办公类");
    // The body comes after "1\nA\n" has been used up, but the program is
    // then at the continue prompt: the body waits for the menu.
    const std::string input = gbk("1\nA\n") + std::string(fuzz::file_marker) + office +
                              std::string(fuzz::file_marker) + gbk("0\n1\nA\nx\n");
    const fuzz::Outcome o = fuzz::run(input);
    EXPECT_EQ(support::utf8(o.out),
              support::utf8(support::menu_screen() + "3" + support::view_question() + support::seed_record(2) +
                            support::continue_prompt() + support::menu_screen() + "1" +
                            support::view_question() + office + support::continue_prompt()));
    EXPECT_EQ(o.file, head + office);
    EXPECT_TRUE(o.problems.empty());
}

TEST(Harness, SplitsAtEveryMarker)
{
    const std::string m(fuzz::file_marker);
    EXPECT_EQ(fuzz::split("6\n"), (std::vector<std::string_view>{"6\n"}));
    EXPECT_EQ(fuzz::split(m + "body" + m + "6\n"), (std::vector<std::string_view>{"", "body", "6\n"}));
    // A body last is followed by no standard input at all.
    EXPECT_EQ(fuzz::split("1\n" + m + "body"), (std::vector<std::string_view>{"1\n", "body", ""}));
}

TEST(Harness, ChecksCatchTheFaultsTheyAreFor)
{
    const std::string r1 = support::record(1, "张三", "12300000001", "a@mail.com", "商务类");
    const std::string r2 = support::record(2, "王小明", "12300000002", "b@mail.com", "办公类");
    const std::string r3 = support::record(3, "陈小红", "12300000003", "c@mail.com", "个人类");
    const std::string long_line = std::string(120, 'x') + "\n";
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::string printed;
        std::string placed;
        bool broken;
    };
    const Case cases[] = {
        {"nothing changed", head + r1 + r2, head + r1 + r2, "", "", false},
        {"a record vanished", head + r1 + r2, head + r1, "", "", true},
        {"a record deleted", head + r1 + r2, head + r1, deleted, "", false},
        {"two vanished, one deleted", head + r1 + r2 + r3, head + r1, deleted, "", true},
        {"renumbered after a delete", head + r1 + r2 + r3,
         head + r1 + support::record(2, "陈小红", "12300000003", "c@mail.com", "个人类"), deleted, "", false},
        {"a record appeared", head + r1, head + r1 + r2, "", "", true},
        {"a record added", head + r1, head + r1 + r2, added, "", false},
        {"a record glued onto another", head + r1 + r2, head + r1.substr(0, r1.size() - 1) + r2, "", "", true},
        {"the banner lost", head + r1, support::header_line() + r1, "", "", true},
        {"the last line feed lost", head + r1, head + r1.substr(0, r1.size() - 1), "", "", true},
        {"a line too long", head + r1, head + r1 + long_line, "", "", true},
        {"a long line put in place stays", head + long_line, head + long_line, "", long_line, false},
        {"a long line put in place, cut by a rewrite", head + long_line + r1,
         head + std::string(98, 'x') + "\n" + r1, deleted, long_line, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> problems = fuzz::check_step(c.before, c.after, c.printed, c.placed);
        EXPECT_EQ(!problems.empty(), c.broken) << (problems.empty() ? "" : support::utf8(problems[0]));
    }
}

}  // namespace
