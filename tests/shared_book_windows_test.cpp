// Two programs that share no named object, as in two sessions or on two
// machines over a shared folder, change one book at once: under Wine, one
// in the tests' own prefix and one in another (cmake/WineTests.cmake makes
// it; tests/other_session.sh runs the program there).
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/other_session_windows.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_unix.h"

namespace {

namespace fs = std::filesystem;
using support::utf8;

constexpr auto meeting_timeout = std::chrono::seconds(60);
constexpr int rounds = 5;

// Two sides meet here, each waiting for the other for at most
// meeting_timeout: a side that has failed does not hold the other up for
// good.
class Meeting {
public:
    void arrive_and_wait()
    {
        std::unique_lock<std::mutex> lock(guard_);
        ++arrived_;
        met_.notify_all();
        met_.wait_for(lock, meeting_timeout, [&] { return arrived_ >= 2; });
    }

private:
    std::mutex guard_;
    std::condition_variable met_;
    int arrived_ = 0;
};

}  // namespace

// As SharedBook.TwoCopiesAtThirteenRecordsNeverFillTheBookPastItsCapacity,
// with the second copy in the other session: both have loaded the book of
// 13 records before either gives its 14th, and the lock they share decides.
// Every add shown as done is in the book, and it never holds more than 14.
TEST(SharedBookWindows, TwoSessionsAddingAtOnceNeverLoseAnAddNorPassTheCapacity)
{
    using support::record;
    if (!support::unix_path(fs::current_path())) {
        GTEST_SKIP() << "two sessions are two Wine prefixes here, and this is no Wine";
    }
    const std::string thirteen = support::thirteen_records_book();
    const support::FourteenthAdds fourteenth = support::fourteenth_adds();
    const std::array<support::Contact, 2>& adds = fourteenth.contacts;

    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Reached from both prefixes by the same Unix path, through drive Z:.
        const support::TempDir base("phonebook-sessions");
        Meeting started;
        Meeting loaded;
        std::once_flag thirteen_written;
        const auto write_thirteen = [&] {
            started.arrive_and_wait();
            std::call_once(thirteen_written, [&] { support::write_file(base.path() / "a.txt", thirteen); });
        };
        std::future<std::optional<std::string>> other = std::async(std::launch::async, [&] {
            support::OtherSession session(base.path(), support::exe_in_other_prefix());
            if (!session.wait_for(support::menu_screen())) {
                return std::optional<std::string>();
            }
            write_thirteen();
            session.write("2\n14 1\n");
            if (!session.wait_for(support::entry_prompt())) {
                return std::optional<std::string>();
            }
            loaded.arrive_and_wait();
            // Its input never ends: a key other than 0 ends it.
            session.write(support::entry_line(adds[1]) + "x\n");
            return session.finish();
        });
        support::ProcessOptions options;
        options.dir = base.path();
        options.steps = {{support::menu_screen(), [&](const fs::path&) { write_thirteen(); }, "2\n14 1\n"},
                         {support::entry_prompt(), [&](const fs::path&) { loaded.arrive_and_wait(); },
                          support::entry_line(adds[0])}};
        const support::ProcessResult own = support::run_process(options);
        const std::optional<std::string> other_out = other.get();
        ASSERT_TRUE(other_out) << "the other session did not end";
        const std::optional<std::string> file = support::read_file(base.path() / "a.txt");
        ASSERT_TRUE(file);
        const std::string outs[] = {own.out, *other_out};
        int reported = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            if (outs[i] == fourteenth.added) {
                ++reported;
                EXPECT_EQ(utf8(*file), utf8(thirteen + record(14, adds[i])));
            } else {
                EXPECT_EQ(utf8(outs[i]), utf8(fourteenth.refused));
            }
        }
        EXPECT_EQ(reported, 1);
    }
}
