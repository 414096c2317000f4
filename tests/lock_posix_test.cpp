// The lock and the name on the real executable: a program that waited for
// the lock while a rename put a new book under the name, a save after
// another tool replaced the name, an add whose load failed, the leftovers a
// start may and may not remove, and what a save by rename keeps of the
// book. Where two programs must meet at a system call, strace joins one
// and stops it just after that call; nothing waits on a clock.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/book_lock_posix.h"
#include "tests/support/expected.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracing_posix.h"

namespace {

namespace fs = std::filesystem;
using namespace support;
using std::chrono::seconds;

constexpr seconds meeting_bound{20};

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};
const Contact chen_moved{"陈小红", "13800000003", "chenxh02@mail.com", "商务类"};

// strace, or a reason to skip.
std::optional<std::string> strace_or_skip_reason(std::string& reason)
{
    std::optional<std::string> strace = find_program("strace");
    if (!strace) {
        reason = "strace is not installed";
    }
    return strace;
}

// A run in `dir` that strace may join; the sanitizer build's leak check
// cannot work under a tracer.
ProcessOptions traceable_in(const fs::path& dir)
{
    ProcessOptions options;
    options.dir = dir;
    options.timeout = seconds(60);
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return options;
}

// What another tool does that takes no lock: puts a file of its own under
// the name by a rename.
void replace_by_rename(const fs::path& dir, const std::string& bytes)
{
    write_file(dir / "a.txt.tool", bytes);
    fs::rename(dir / "a.txt.tool", dir / "a.txt");
}

// ---- a waiter and a rename --------------------------------------------------------

// An add opens the book while a delete holds its lock, and gets the lock
// only after the delete has renamed its new book under the name: the add
// must not write into the file it locked, which no name leads to any more.
TEST(LockAndName, AnAddThatLockedABookRenamedAwayOpensTheNameAgain)
{
    std::string reason;
    const std::optional<std::string> strace = strace_or_skip_reason(reason);
    if (!strace) {
        GTEST_SKIP() << reason;
    }
    const TempDir base("phonebook-lock");
    const TempDir logs("phonebook-lock-logs");
    const fs::path& dir = base.path();

    std::optional<StopAfter> add_stop;
    std::optional<StopAfter> delete_stop;
    std::promise<bool> add_joined;
    std::promise<bool> delete_joined;
    std::promise<void> add_goes;
    std::promise<void> delete_done;
    std::shared_future<void> add_go = add_goes.get_future().share();

    // The add has loaded the book; strace stops it just after its append
    // has opened a.txt, before it locks it.
    ProcessOptions adding = traceable_in(dir);
    adding.steps = {{menu_screen(), {}, "2\n4 1\n"},
                    {entry_prompt(),
                     [&](const fs::path& d) {
                         add_stop.emplace(*strace, *phonebook_in(d), "openat", logs.path() / "add");
                         add_joined.set_value(add_stop->joined());
                         add_go.wait_for(meeting_bound);
                     },
                     entry_line(li)}};
    std::future<ProcessResult> added = std::async(std::launch::async, [&] { return run_process(adding); });
    std::future<bool> add_ready = add_joined.get_future();
    ASSERT_EQ(add_ready.wait_for(meeting_bound), std::future_status::ready) << "the add did not load the book";
    const bool add_traced = add_ready.get();

    // The delete has loaded the book; strace stops it just after its new
    // file's sync, before its rename, with the book's lock held.
    pid_t adder = 0;
    ProcessOptions deleting = traceable_in(dir);
    deleting.steps = {{menu_screen(), {}, "5\n"},
                      {delete_prompt(),
                       [&](const fs::path& d) {
                           adder = add_traced ? *phonebook_in(d) : 0;
                           const std::optional<pid_t> pid = phonebook_in(d, adder);
                           delete_stop.emplace(*strace, pid.value_or(0), "fsync", logs.path() / "delete");
                           delete_joined.set_value(add_traced && delete_stop->joined());
                       },
                       gbk("王小明") + "\n"},
                      {deleted_line() + continue_prompt(), [&](const fs::path&) { delete_done.set_value(); }, "x\n"}};
    std::future<ProcessResult> deleted = std::async(std::launch::async, [&] { return run_process(deleting); });
    std::future<bool> delete_ready = delete_joined.get_future();
    const bool traced = delete_ready.wait_for(meeting_bound) == std::future_status::ready && delete_ready.get();
    if (!traced) {
        add_goes.set_value();
        added.get();
        deleted.get();
        GTEST_SKIP() << "strace cannot join a running process here";
    }
    const bool delete_stopped = delete_stop->wait_stopped(meeting_bound);
    add_goes.set_value();
    const bool add_stopped = add_stop->wait_stopped(meeting_bound);
    delete_stop->resume();
    const bool delete_ended = delete_done.get_future().wait_for(meeting_bound) == std::future_status::ready;
    add_stop->resume();
    const ProcessResult a = added.get();
    const ProcessResult d = deleted.get();
    ASSERT_TRUE(delete_stopped && add_stopped && delete_ended) << "the two programs did not meet";
    EXPECT_EQ(utf8(d.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + continue_prompt()));
    EXPECT_EQ(utf8(a.out), utf8(add_start(3) + entry_prompt() + added_line() + continue_prompt()));
    EXPECT_EQ(utf8(read_file(dir / "a.txt").value_or("<no a.txt>")), utf8(seeds_without_wang() + record(4, li)));
    EXPECT_EQ(names_in(dir), std::set<std::string>{"a.txt"});
}

// ---- a save where the book is ---------------------------------------------------------

// A step that writes, stopped just before its write: after its new file's
// sync (by rename), after it has read the book under its lock (in place,
// the append). Meanwhile another tool puts its own file under the name.
// The step fails, that file stays as the tool wrote it, and the book it had
// is unchanged under any other name it has.
TEST(LockAndName, AStepAfterAnotherToolReplacedTheNameWritesNothing)
{
    std::string reason;
    const std::optional<std::string> strace = strace_or_skip_reason(reason);
    if (!strace) {
        GTEST_SKIP() << reason;
    }
    const std::string tools_book = book({record(1, li)});
    struct Case {
        const char* label;
        bool second_name;  // a hard link: the save is made in place
        std::string choice;
        std::string waits_at;  // where strace joins
        const char* stops_after;  // the call it stops the program after
        std::string input;
        std::string out;
    };
    const std::string modify = "4\n" + gbk("陈小红") + "\n";
    const std::string modify_out = menu_with(3) + modify_prompt() + modify_asked(3) + open_failed_line() +
                                   continue_prompt();
    const Case cases[] = {
        {"modify by rename", false, modify, header_line(), "fsync", record(3, chen_moved), modify_out},
        {"modify in place", true, modify, header_line(), "pread64", record(3, chen_moved), modify_out},
        {"add", false, "2\n4 1\n", entry_prompt(), "pread64", entry_line(li),
         add_start(3) + entry_prompt() + open_failed_line() + continue_prompt()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir base("phonebook-lock");
        const TempDir logs("phonebook-lock-logs");
        const fs::path& dir = base.path();
        std::optional<StopAfter> stop;
        std::promise<bool> joined;
        ProcessOptions options = traceable_in(dir);
        options.steps = {{menu_screen(),
                          [&](const fs::path& d) {
                              if (c.second_name) {
                                  fs::create_hard_link(d / "a.txt", d / "second-name.txt");
                              }
                          },
                          c.choice},
                         {c.waits_at,
                          [&](const fs::path& d) {
                              stop.emplace(*strace, phonebook_in(d).value_or(0), c.stops_after, logs.path() / "trace");
                              joined.set_value(stop->joined());
                          },
                          c.input}};
        std::future<ProcessResult> run = std::async(std::launch::async, [&] { return run_process(options); });
        std::future<bool> ready = joined.get_future();
        ASSERT_EQ(ready.wait_for(meeting_bound), std::future_status::ready) << "the program did not load the book";
        if (!ready.get()) {
            run.get();
            GTEST_SKIP() << "strace cannot join a running process here";
        }
        const bool stopped = stop->wait_stopped(meeting_bound);
        if (stopped) {
            replace_by_rename(dir, tools_book);
        }
        stop->resume();
        const ProcessResult r = run.get();
        ASSERT_TRUE(stopped) << "the program did not read the book";
        EXPECT_EQ(utf8(r.out), utf8(c.out));
        EXPECT_EQ(utf8(read_file(dir / "a.txt").value_or("<no a.txt>")), utf8(tools_book));
        std::set<std::string> names = {"a.txt"};
        if (c.second_name) {
            names.insert("second-name.txt");
            EXPECT_EQ(utf8(read_file(dir / "second-name.txt").value_or("<gone>")), utf8(seed_book()));
        }
        EXPECT_EQ(names_in(dir), names);
    }
}

// ---- an add after a failed load ----------------------------------------------------------

// The load cannot have the book (another program holds its lock for
// longer than a wait); the lock is free again when the entry is written.
// The add checks the entry against the book as it then is.
TEST(LockAndName, AnAddAfterAFailedLoadRefusesADuplicate)
{
    const TempDir base("phonebook-lock");
    const fs::path& dir = base.path();
    std::optional<LockHolder> other;
    bool held = false;
    ProcessOptions options;
    options.dir = dir;
    options.timeout = seconds(30);
    options.steps = {{menu_screen(),
                      [&](const fs::path& d) {
                          other.emplace(d / "a.txt", true);
                          held = other->held();
                      },
                      "2\n"},
                     {add_asked(0), [&](const fs::path&) { other.reset(); }, "4 1\n" + entry_line(zhang)}};
    const ProcessResult r = run_process(options);
    ASSERT_TRUE(held);
    EXPECT_EQ(utf8(r.out), utf8(menu_screen() + open_failed_line() + "0" + add_asked(0) + entry_prompt() +
                                add_duplicate()));
    EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(seed_book()));
}

// ---- leftovers ------------------------------------------------------------------------------

// A start removes a leftover only where no program can still be writing it.
TEST(LockAndName, AStartRemovesOnlyLeftoversNoProgramCanStillBeWriting)
{
    const std::string half = banner_line() + "half a book";
    struct Case {
        const char* label;
        std::function<bool(const fs::path&)> make;  // false: the case cannot be made here
        bool removed;
        bool locked = false;  // another program holds its lock through the start
    };
    const auto old_file = [&](const fs::path& p) {
        write_file(p, half);
        make_old(p);
        return true;
    };
    const Case cases[] = {
        {"old, its lock free", old_file, true},
        {"old, its lock held by its writer", old_file, false, true},
        {"written within the minute",
         [&](const fs::path& p) {
             write_file(p, half);
             return true;
         },
         false},
        {"a FIFO",
         [](const fs::path& p) {
             const bool made = ::mkfifo(p.c_str(), 0600) == 0;
             make_old(p);
             return made;
         },
         false},
        {"a device node",
         [](const fs::path& p) {
             const bool made = ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
             if (made) {
                 make_old(p);
             }
             return made;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir base("phonebook-lock");
        const fs::path leftover = base.path() / "a.txt.rewrite-000000";
        write_file(base.path() / "a.txt", seed_book() + record(4, li));
        if (!c.make(leftover)) {
            std::cout << "left out: " << c.label << " (it cannot be made here)\n";
            continue;
        }
        std::optional<LockHolder> writer;
        if (c.locked) {
            writer.emplace(leftover, true);
            ASSERT_TRUE(writer->held());
        }
        ProcessOptions options;
        options.dir = base.path();
        options.input = "6\n";
        const ProcessResult r = run_process(options);
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(seed_book()));
        EXPECT_EQ(fs::exists(fs::symlink_status(leftover)), !c.removed);
    }
}

// ---- what a save by rename keeps ---------------------------------------------------------------

// The inode flags of a file, where its file system has them.
std::optional<long> inode_flags(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    long flags = 0;
    const bool read = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return read ? std::optional<long>(flags) : std::nullopt;
}

// A delete keeps the book's setuid, setgid and sticky bits, its inode
// flags (chattr +d: no new file can be given it, so the save is in place),
// and a hole at its end past the table.
TEST(LockAndName, ASaveKeepsTheModeBitsTheFlagsAndTheHoleAtTheEnd)
{
    constexpr std::uintmax_t hole = std::uintmax_t{1} << 20U;
    struct Case {
        const char* label;
        std::function<std::string(const fs::path&)> make;  // a reason to skip, or ""
        std::function<void(const fs::path&)> check;
    };
    const Case cases[] = {
        {"setuid, setgid and sticky bits",
         [](const fs::path& book) {
             return ::chmod(book.c_str(), 07644) == 0 ? "" : "the mode cannot be set";
         },
         [](const fs::path& book) {
             struct stat st {};
             ASSERT_EQ(::stat(book.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 07644U);
         }},
        {"chattr +d",
         [](const fs::path& book) {
             std::optional<long> flags = inode_flags(book);
             const int fd = ::open(book.c_str(), O_RDONLY | O_CLOEXEC);
             long wanted = flags.value_or(0) | FS_NODUMP_FL;
             const bool set = flags && fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
             if (fd >= 0) {
                 ::close(fd);
             }
             return set ? "" : "the file system has no inode flags";
         },
         [](const fs::path& book) { EXPECT_TRUE(inode_flags(book).value_or(0) & FS_NODUMP_FL); }},
        {"a hole at the end",
         [&](const fs::path& book) {
             fs::resize_file(book, fs::file_size(book) + hole);
             return "";
         },
         [&](const fs::path& book) {
             struct stat st {};
             ASSERT_EQ(::stat(book.c_str(), &st), 0);
             EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), seeds_without_wang().size() + hole);
             EXPECT_LT(static_cast<std::uintmax_t>(st.st_blocks) * 512U, hole) << "the hole was filled";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempDir base("phonebook-lock");
        const fs::path book_path = base.path() / "a.txt";
        std::string skipped;
        ProcessOptions options;
        options.dir = base.path();
        options.steps = {{menu_screen(), [&](const fs::path&) { skipped = c.make(book_path); },
                          "5\n" + gbk("王小明") + "\n"}};
        const ProcessResult r = run_process(options);
        if (!skipped.empty()) {
            std::cout << "left out: " << c.label << " (" << skipped << ")\n";
            continue;
        }
        EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + continue_prompt()));
        const std::string bytes = read_file(book_path).value_or("<no a.txt>");
        EXPECT_EQ(utf8(bytes.substr(0, seeds_without_wang().size())), utf8(seeds_without_wang()));
        c.check(book_path);
        EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
    }
}

}  // namespace
