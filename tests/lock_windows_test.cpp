// The Linux build and the Windows build on one book at once, under Wine:
// phonebook.exe here, the Linux program of the same sources beside it
// (cmake/WineTests.cmake builds it), each adding the 14th record to a book
// of 13. Their locks must meet.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/other_session_windows.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_unix.h"

namespace {

namespace fs = std::filesystem;
using support::utf8;

constexpr auto meeting_bound = std::chrono::seconds(60);

// strace joined to the Linux program, which it stops just after the first
// read of the book once the program has joined: the append's, under its
// lock. Its log is `log`.
bool stop_after_next_read(const std::string& strace, const std::string& pid, const std::string& log)
{
    return support::start_unix("/bin/sh -c " +
                               support::quoted_word("exec " + support::shell_quoted(strace) + " -qq -o " +
                                                    support::shell_quoted(log) +
                                                    " -e trace=pread64 -e inject=pread64:signal=STOP:when=1 -p " +
                                                    pid + " </dev/null >/dev/null 2>&1")) &&
           support::run_unix("i=0; until grep -q 'TracerPid:[[:space:]]*[1-9]' /proc/" + pid +
                             "/status; do i=$((i+1)); [ $i -lt 3000 ] || exit 1; sleep 0.01; done")
               .has_value();
}

// Ends the Linux program when the test ends, if it has not ended by then.
class EndedAtEnd {
public:
    EndedAtEnd(const support::OtherSession& session, std::string pid) : session_(session), pid_(std::move(pid)) {}
    EndedAtEnd(const EndedAtEnd&) = delete;
    EndedAtEnd& operator=(const EndedAtEnd&) = delete;
    ~EndedAtEnd()
    {
        if (!fs::exists(session_.run_dir() / "status")) {
            support::run_unix("kill -CONT " + pid_ + "; kill " + pid_);
        }
    }

private:
    const support::OtherSession& session_;
    std::string pid_;
};

}  // namespace

// The Linux program reads the book of 13 under its lock and is stopped
// there; phonebook.exe then adds too, and must wait for that lock and give
// up after its bounded wait. When the Linux program goes on, its add is the
// 14th record. Were the locks apart, phonebook.exe would add the 14th and
// the Linux program a 15th.
TEST(LockAcrossBuilds, TheLinuxProgramAndTheExeAddingAtOnceNeverPassTheCapacity)
{
    const std::optional<std::string> here = support::unix_path(fs::current_path());
    const std::optional<std::string> strace =
        here ? support::run_unix("command -v strace") : std::optional<std::string>();
    if (!here) {
        GTEST_SKIP() << "the Linux program runs beside the exe only under Wine";
    }
    if (!strace || strace->empty()) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string strace_path = strace->substr(0, strace->find('\n'));
    const std::string thirteen = support::thirteen_records_book();
    const support::FourteenthAdds fourteenth = support::fourteenth_adds();
    const support::Contact& linux_add = fourteenth.contacts[0];
    const support::Contact& exe_add = fourteenth.contacts[1];

    const support::TempDir base("phonebook-builds");
    const support::TempDir logs("phonebook-builds-logs");
    const std::string pid_file = *support::unix_path(logs.path()) + "/pid";
    const std::string trace = *support::unix_path(logs.path()) + "/trace";
    // The Linux program, its pid told before it starts (exec keeps it).
    support::OtherSession linux_program(
        base.path(), "/bin/sh -c " + support::quoted_word("echo $$ >" + support::shell_quoted(pid_file) +
                                                          "; exec " + support::shell_quoted(PHONEBOOK_HOST_PROGRAM)));
    ASSERT_TRUE(linux_program.wait_for(support::menu_screen())) << "the Linux program did not start";
    const std::string pid = support::read_file(logs.path() / "pid").value_or("");
    ASSERT_FALSE(pid.empty());
    const std::string linux_pid = pid.substr(0, pid.find('\n'));
    const EndedAtEnd ended(linux_program, linux_pid);

    bool joined = false;
    bool stopped = false;
    bool linux_done = false;
    support::ProcessOptions options;
    options.dir = base.path();
    options.timeout = std::chrono::seconds(120);
    options.steps = {
        // Both have started (each start makes the seed book): the book of 13.
        {support::menu_screen(), [&](const fs::path& d) { support::write_file(d / "a.txt", thirteen); },
         "2\n14 1\n"},
        // Both have loaded it; the Linux program adds and is stopped under
        // its lock, then the exe adds.
        {support::entry_prompt(),
         [&](const fs::path&) {
             linux_program.write("2\n14 1\n");
             joined = linux_program.wait_for(support::entry_prompt()) &&
                      stop_after_next_read(strace_path, linux_pid, trace);
             if (joined) {
                 linux_program.write(support::entry_line(linux_add));
                 stopped = support::wait_until([&] {
                     return support::read_file(logs.path() / "trace").value_or("").find("--- stopped by SIGSTOP ---") !=
                            std::string::npos;
                 });
             }
         },
         support::entry_line(exe_add)},
        // The exe's add has ended; the Linux program goes on.
        {support::continue_prompt(),
         [&](const fs::path&) {
             support::run_unix("kill -CONT " + linux_pid);
             linux_done = linux_program.wait_for(support::continue_prompt());
             linux_program.write("x\n");
         },
         "x\n"},
    };
    const support::ProcessResult exe = support::run_process(options);
    support::run_unix("kill -CONT " + linux_pid);
    const std::optional<std::string> linux_out = linux_program.finish();
    ASSERT_TRUE(joined) << "strace could not join the Linux program";
    ASSERT_TRUE(stopped && linux_done && linux_out) << "the two programs did not meet";
    EXPECT_EQ(utf8(exe.out), utf8(fourteenth.refused));
    EXPECT_EQ(utf8(*linux_out), utf8(fourteenth.added));
    EXPECT_EQ(utf8(support::read_file(base.path() / "a.txt").value_or("<no a.txt>")),
              utf8(thirteen + support::record(14, linux_add)));
}
