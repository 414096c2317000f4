// The real executable as a process: exit status and standard streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/meeting.h"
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
    // Standard input stays open, with nothing in it, until the whole menu
    // and prompt have shown: the program must write them before it waits
    // for the choice. Closing it then ends the program.
    support::ProcessOptions options;
    options.steps = {{support::menu_screen(), {}, ""}};
    const support::ProcessResult r = support::run_process(options);
    ASSERT_FALSE(r.timed_out) << "the menu did not show while the program waited: " << utf8(r.out);
    EXPECT_EQ(r.steps_given_at.size(), 1U);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(utf8(r.out), utf8(support::menu_screen() + "3"));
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

// ---- copies of the program sharing one book ------------------------------------

// Every start seeds the book anew: a view in another copy meanwhile sees
// the old book or the new one, never a seeding half done. Viewing copies
// run one after another from before the first start until after the
// last, so the two overlap however fast the machine is.
TEST(SharedBook, ViewsWhileOtherCopiesStartSeeTheWholeBook)
{
    const support::TempDir base("phonebook-shared");
    constexpr int views = 200;
    constexpr int starts = 60;
    std::string input;
    std::string out;
    for (int i = 0; i < views; ++i) {
        input += "1\nA\n0\n";
        out += support::menu_with(3) + support::view_question() + support::seed_record(2) + support::continue_prompt();
    }
    out += support::menu_with(3);
    std::promise<void> viewing_began;
    std::atomic<bool> starts_done{false};
    support::ProcessOptions viewing;
    viewing.dir = base.path();
    viewing.input = input + "6\n";
    viewing.timeout = std::chrono::seconds(120);
    bool first = true;
    viewing.setup = [&](const std::filesystem::path&) {
        if (std::exchange(first, false)) {
            viewing_began.set_value();
        }
    };
    std::future<void> starting = std::async(std::launch::async, [&] {
        const bool began = viewing_began.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(began) << "the first view never began";
        for (int i = 0; began && i < starts; ++i) {
            support::ProcessOptions start_only;
            start_only.dir = base.path();
            start_only.input = "6\n";
            const support::ProcessResult start = support::run_process(start_only);
            EXPECT_EQ(utf8(start.out), utf8(support::menu_with(3)));
        }
        starts_done = true;
    });
    do {
        const support::ProcessResult r = support::run_process(viewing);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_TRUE(r.out == out) << "first difference at byte "
                                  << std::mismatch(r.out.begin(), r.out.end(), out.begin(), out.end()).first - r.out.begin();
        EXPECT_EQ(r.file, support::seed_book());
    } while (!starts_done);
    starting.get();
}

// Two copies on a book of 13 records both add the 14th: the capacity is
// checked again as each record is written, so one of them is refused, and
// every add reported is in the book.
TEST(SharedBook, TwoCopiesAtThirteenRecordsNeverFillTheBookPastItsCapacity)
{
    using support::record;
    const std::string thirteen = support::thirteen_records_book();
    const support::FourteenthAdds fourteenth = support::fourteenth_adds();
    const auto& [adds, added, refused] = fourteenth;

    const support::TempDir base("phonebook-shared");
    // Both have started (and seeded) before the book gets its 13 records,
    // and both have loaded it before either gives its record.
    support::Meeting started(2);
    support::Meeting loaded(2);
    std::once_flag thirteen_written;
    const auto adding = [&](const support::Contact& c) {
        support::ProcessOptions options;
        options.dir = base.path();
        options.steps = {{support::menu_screen(),
                          [&](const std::filesystem::path& dir) {
                              EXPECT_TRUE(started.arrive_and_wait()) << "a program ended before the others started";
                              std::call_once(thirteen_written, [&] { support::write_file(dir / "a.txt", thirteen); });
                          },
                          "2\n14 1\n"},
                         {support::entry_prompt(),
                          [&](const std::filesystem::path&) {
                              EXPECT_TRUE(loaded.arrive_and_wait()) << "a program ended before the others loaded";
                          },
                          support::entry_line(c)}};
        return support::run_process(options);
    };
    std::future<support::ProcessResult> first = std::async(std::launch::async, adding, adds[0]);
    const support::ProcessResult second = adding(adds[1]);
    const support::ProcessResult results[] = {first.get(), second};
    ASSERT_TRUE(second.file);
    const std::string& file = *second.file;
    int reported = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].exit_status, 0);
        if (results[i].out == added) {
            ++reported;
            EXPECT_EQ(utf8(file), utf8(thirteen + record(14, adds[i])));
        } else {
            EXPECT_EQ(utf8(results[i].out), utf8(refused));
        }
    }
    // At most 14 records: the one reported add and nothing else.
    EXPECT_EQ(reported, 1);
}

}  // namespace
