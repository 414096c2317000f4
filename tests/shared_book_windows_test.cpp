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
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/windows_io.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_unix.h"

namespace {

namespace fs = std::filesystem;
using support::utf8;
using windows_io::UniqueHandle;

constexpr auto meeting_timeout = std::chrono::seconds(60);
constexpr int rounds = 5;

// The program in the other prefix, in `book_dir`, fed and read through the
// files of tests/other_session.sh.
class OtherSession {
public:
    explicit OtherSession(const fs::path& book_dir) : run_("phonebook-other")
    {
        const std::optional<std::string> run = support::unix_path(run_.path());
        const std::optional<std::string> book = support::unix_path(book_dir);
        const std::optional<std::string> exe = support::unix_path(support::phonebook_path());
        if (!run || !book || !exe) {
            throw std::runtime_error("Wine gives no Unix path");
        }
        const auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
        const std::string command = "/bin/sh " + quoted(PHONEBOOK_OTHER_SESSION) + " " + quoted(*run) + " " +
                                    quoted(*book) + " " + PHONEBOOK_OTHER_WINE + " " + quoted(*exe);
        if (!support::start_unix(command)) {
            throw std::runtime_error("the other session cannot be started");
        }
        if (!support::wait_until([&] { return fs::exists(run_.path() / "ready"); })) {
            throw std::runtime_error("the other session did not start");
        }
        in_ = UniqueHandle(CreateFileW((run_.path() / "in").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
        if (!in_.valid()) {
            throw std::runtime_error("the other session's input cannot be opened");
        }
    }

    void write(const std::string& bytes) { windows_io::write_all(in_.get(), bytes); }

    // Waits until `text` shows past where the last wait ended.
    bool wait_for(const std::string& text)
    {
        return support::wait_until([&] {
            const std::size_t at = out().find(text, seen_);
            if (at == std::string::npos) {
                return false;
            }
            seen_ = at + text.size();
            return true;
        });
    }

    // Its output, once it has ended; nullopt when it does not end in time.
    std::optional<std::string> finish()
    {
        if (!support::wait_until([&] { return fs::exists(run_.path() / "status"); })) {
            return std::nullopt;
        }
        return out();
    }

private:
    std::string out() const { return support::read_file(run_.path() / "out").value_or(""); }

    support::TempDir run_;
    UniqueHandle in_;
    std::size_t seen_ = 0;
};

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
            OtherSession session(base.path());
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
