// Bounded cost and waits, on the real executable: a book with gibibytes
// past its table under a small address space, a line longer than any
// record, changes made by others between a load and a rewrite, readers
// and a stopped program holding the locks, and two programs adding to a
// book with room for one more record.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};
const Contact zhao{"赵六", "13933334444", "zhaoliu1@mail.com", "商务类"};

// The sanitizers reserve terabytes of shadow memory: no address-space
// limit leaves such a build room to start.
constexpr bool sanitized = PHONEBOOK_SANITIZED != 0;

// A menu step whose load could not have the book.
std::string menu_failed()
{
    return menu_screen() + open_failed_line() + "0";
}

// ---- helpers ------------------------------------------------------------------

// Whether another process holds an flock on the directory: ours cannot be
// had at once.
bool locked_by_another(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// `size` bytes of the file at `offset`; fewer at its end.
std::string bytes_at(const fs::path& path, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const long n = fd < 0 ? -1 : ::pread(fd, bytes.data(), size, static_cast<off_t>(offset));
    if (fd >= 0) {
        ::close(fd);
    }
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

// ---- what a load reads ----------------------------------------------------------

TEST(BoundedLoad, GibibytesPastTheTableAreNeitherReadNorHeldAndARewriteKeepsThem)
{
    // The seed book, then a hole of 4 GiB and a last line: one line far
    // longer than any record, so the table ends before it.
    constexpr std::uint64_t tail_size = std::uint64_t{4} << 30;
    const std::string tail_end = "the last line of the tail\n";
    const std::uint64_t size = seed_book().size() + tail_size;
    const TempDir base("phonebook-bounded");
    const fs::path big = base.path() / "big";
    write_file(big, seed_book());
    fs::resize_file(big, size - tail_end.size());
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, tail_end.data(), tail_end.size()), static_cast<long>(tail_end.size()));
        ::close(fd);
    }
    struct stat st {};
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= tail_size) {
        GTEST_SKIP() << "the test directory's file system keeps no holes";
    }
    const fs::path dir = base.path() / "book";
    fs::create_directory(dir);

    ProcessOptions options;
    options.dir = dir;
    // Where the build lets it start under one (see `sanitized`).
    options.address_space_limit = sanitized ? -1 : 256L << 20;
    options.timeout = seconds(60);
    options.read_book = false;
    // After the start's seeding: a view, a dial and a delete.
    options.steps = {{menu_screen(), [&](const fs::path& d) { fs::rename(big, d / "a.txt"); },
                      "1\nB\n0\n3\n" + gbk("王小明") + "\n0\n5\n" + gbk("王小明") + "\n"}};
    const ProcessResult r = run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 0);
    const std::string seeds = seed_record(1) + seed_record(2) + seed_record(3);
    EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + view_question() + seed_record(3) + continue_prompt() + menu_with(3) +
                                seeds + dial_prompt() + "12300000002" + continue_prompt() + menu_with(3) +
                                delete_prompt() + deleted_line() + continue_prompt()));
    const fs::path file = dir / "a.txt";
    const std::string head = seeds_without_wang();
    std::error_code ec;
    EXPECT_EQ(fs::file_size(file, ec), head.size() + tail_size);
    EXPECT_EQ(utf8(bytes_at(file, 0, head.size())), utf8(head));
    EXPECT_EQ(bytes_at(file, head.size(), 4096), std::string(4096, '\0'));
    EXPECT_EQ(bytes_at(file, head.size() + tail_size - tail_end.size(), 4096), tail_end);
    EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
}

TEST(BoundedLoad, ALineLongerThanTheBoundEndsTheTableAndARewriteKeepsEverythingFromIt)
{
    // A hand-written note of 300,000 bytes in the middle of the book, and a
    // record after it.
    const std::string note = " 3       " + gbk("备注：") + std::string(300'000, 'x') + "\n";
    const std::string from_note = note + record(4, chen);
    const std::string before = book({record(1, zhang), record(2, wang)}) + from_note;
    // A delete makes the table shorter; the first modify, longer; the
    // second keeps its length.
    const std::string wang_row = record(2, {"王小明", "13911118888", "wang.new@mail.com", "商务类"});
    const std::string wang_typed = wang_row.substr(0, wang_row.size() - 1) + "   " + std::string(30, 'n') + "\n";
    struct Case {
        const char* label;
        std::string input;
        std::string asked;  // the dialogue up to the operation's result
        std::string done;   // that result, when it is done
        std::string after;
        bool in_place;     // whether a book with a second name is changed too
    };
    const std::string modify_dialogue = menu_with(2) + modify_prompt() + modify_asked(2);
    const Case cases[] = {
        {"delete", "5\n" + gbk("张三") + "\n", menu_with(2) + delete_prompt(), deleted_line(),
         book({record(1, wang)}) + from_note, false},
        {"growing modify", "4\n" + gbk("王小明") + "\n" + wang_typed, modify_dialogue, modified_line(),
         book({record(1, zhang), wang_typed}) + from_note, false},
        {"same-length modify", "4\n" + gbk("王小明") + "\n" + wang_row, modify_dialogue, modified_line(),
         book({record(1, zhang), wang_row}) + from_note, true},
    };
    for (const Case& c : cases) {
        // By a new file renamed over the book, and in place (a book with a
        // second name): there only where no byte past the table moves, else
        // refused with the book left whole.
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (linked ? ", in place" : ", by rename"));
            ProcessOptions options;
            options.timeout = seconds(15);
            options.steps = {{menu_screen(),
                              [&](const fs::path& dir) {
                                  write_file(dir / "a.txt", before);
                                  if (linked) {
                                      fs::create_hard_link(dir / "a.txt", dir / "second-name.txt");
                                  }
                              },
                              c.input}};
            const ProcessResult r = run_process(options);
            const bool changed = !linked || c.in_place;
            EXPECT_EQ(utf8(r.out), utf8(c.asked + (changed ? c.done : open_failed_line()) + continue_prompt()));
            EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(changed ? c.after : before));
            if (linked) {
                EXPECT_EQ(r.left, (std::set<std::string>{"a.txt", "second-name.txt"}));
            }
        }
    }
}

// ---- the change check ----------------------------------------------------------------

TEST(BoundedChangeCheck, EveryChangeBetweenTheLoadAndTheRewriteIsKept)
{
    const std::string zhang_typed = record(1, {"张三", "13911110000", "zhangsan@mail.com", "商务类"});
    const auto other_program = [](const std::string& input) {
        return [input](const fs::path& dir) {
            ProcessOptions options;
            options.dir = dir;
            options.input = input;
            options.timeout = seconds(15);
            run_process(options);
        };
    };
    struct Other {
        const char* label;
        std::function<void(const fs::path& dir)> change;
        std::string book;
    };
    const Other others[] = {
        {"another program's add", other_program("2\n4 1\n" + entry_line(li)), seed_book() + record(4, li)},
        {"another program's modify", other_program("4\n" + gbk("张三") + "\n" + zhang_typed),
         book({zhang_typed, record(2, wang), record(3, chen)})},
        {"another program's delete", other_program("5\n" + gbk("张三") + "\n"), book({record(1, wang), record(2, chen)})},
        // The same bytes again, in a new file or the old one.
        {"another program's start", other_program("6\n"), seed_book()},
        // A book with a second name (outside the directory) is seeded in
        // place: the same file and head, a record more.
        {"another program's add to a book with a second name",
         [other_program](const fs::path& dir) {
             fs::create_hard_link(dir / "a.txt", dir.parent_path() / "second-name.txt");
             other_program("2\n4 1\n" + entry_line(li))(dir);
         },
         seed_book() + record(4, li)},
        // One digit of 王小明's number, in place: the size stays.
        {"a hand edit of the same size",
         [](const fs::path& dir) {
             const int fd = ::open((dir / "a.txt").c_str(), O_WRONLY | O_CLOEXEC);
             const std::size_t last_digit = book({record(1, zhang)}).size() + 9 + 9 + 10;
             const bool written = fd >= 0 && ::pwrite(fd, "7", 1, static_cast<off_t>(last_digit)) == 1;
             ::close(fd);
             ASSERT_TRUE(written);
         },
         book({record(1, zhang), record(2, {"王小明", "12300000007", "wangxm01@mail.com", "办公类"}), record(3, chen)})},
    };
    struct Ours {
        const char* label;
        std::string choice;
        std::string loaded;  // what it shows once it has loaded the book
        std::string rest;
        std::string out;
    };
    const Ours ours[] = {
        {"modify", "4\n", modify_prompt(),
         gbk("陈小红") + "\n" + record(3, {"陈小红", "13911119999", "chen.new@mail.com", "商务类"}),
         menu_with(3) + modify_prompt() + modify_asked(3) + open_failed_line() + continue_prompt()},
        {"delete", "5\n", delete_prompt(), gbk("王小明") + "\n",
         menu_with(3) + delete_prompt() + open_failed_line() + continue_prompt()},
    };
    for (const Other& other : others) {
        for (const Ours& our : ours) {
            SCOPED_TRACE(std::string(other.label) + " under a " + our.label);
            ProcessOptions options;
            options.input = our.choice;
            options.timeout = seconds(20);
            options.steps = {{our.loaded, other.change, our.rest}};
            const ProcessResult r = run_process(options);
            EXPECT_EQ(utf8(r.out), utf8(our.out));
            EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(other.book));
            EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
        }
    }
}

// ---- waits for others ------------------------------------------------------------------

TEST(BoundedWait, AnotherUsersSharedLocksOnTheBookAndItsDirectoryStallNothingForLong)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running a process as another user needs root";
    }
    const std::optional<std::string> flock = find_program("flock");
    const std::optional<std::string> sleep = find_program("sleep");
    std::optional<std::vector<std::string>> reader = as_user(nobody);
    if (!flock || !sleep || !reader) {
        GTEST_SKIP() << "flock, sleep or setpriv is not installed";
    }
    const TempDir base("phonebook-bounded");
    const fs::path& dir = base.path();
    const fs::path file = dir / "a.txt";
    fs::permissions(dir, fs::perms::all);
    const std::string the_book = seed_book() + record(4, li);
    write_file(file, the_book);
    fs::permissions(file, fs::perms(0644));
    reader->insert(reader->end(), {*flock, "-s", dir.string(), *sleep, "60"});
    const Background holder(*reader);
    const LockHolder book_reader(file, false, nobody);
    ASSERT_TRUE(book_reader.held());
    ASSERT_TRUE(within(seconds(5), [&] { return locked_by_another(dir) && lock_held_on(file); }));

    ProcessOptions options;
    options.dir = dir;
    options.timeout = seconds(20);
    options.input = "1\nB\n0\n2\n5 1\n" + entry_line(zhao) + "0\n5\n" + gbk("王小明") + "\n";
    const ProcessResult r = run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    // The start, the add and the delete each give up after their wait; the
    // loads share the readers' lock.
    EXPECT_EQ(utf8(r.out), utf8(open_failed_line() + menu_with(4) + view_question() + seed_record(3) + record(4, li) +
                                continue_prompt() + menu_with(4) + add_asked(4) + entry_prompt() + open_failed_line() +
                                continue_prompt() + menu_with(4) + delete_prompt() + open_failed_line() +
                                continue_prompt()));
    EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(the_book));
    EXPECT_LT(r.elapsed, seconds(8));
}

TEST(BoundedWait, AProgramStoppedInItsRewriteStallsOthersOnlyBriefly)
{
    const std::optional<std::string> strace = find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    const TempDir base("phonebook-bounded");
    const fs::path& dir = base.path();
    // A delete which, once it has loaded the book, strace joins to stop it
    // (SIGSTOP) at its rewrite's rename.
    std::optional<Background> tracer;
    std::promise<std::optional<pid_t>> traced;
    ProcessOptions deleting;
    deleting.dir = dir;
    deleting.timeout = seconds(60);
    deleting.input = "5\n";
    deleting.steps = {{delete_prompt(),
                       [&](const fs::path& d) {
                           const std::optional<pid_t> pid = phonebook_in(d);
                           if (pid) {
                               tracer.emplace(std::vector<std::string>{
                                   *strace, "-qq", "-o", "/dev/null", "-p", std::to_string(*pid), "-e",
                                   "inject=rename,renameat,renameat2:signal=STOP"});
                           }
                           const bool joined = pid && within(seconds(5), [&] { return tracer_of(*pid) != 0; });
                           traced.set_value(joined ? pid : std::nullopt);
                       },
                       gbk("王小明") + "\n"}};
    std::future<ProcessResult> deleted = std::async(std::launch::async, [&] { return run_process(deleting); });
    std::future<std::optional<pid_t>> joined = traced.get_future();
    ASSERT_EQ(joined.wait_for(seconds(20)), std::future_status::ready) << "the delete did not load the book";
    const std::optional<pid_t> pid = joined.get();
    if (!pid) {
        GTEST_SKIP() << "strace cannot join a running process here";
    }
    const ResumedAtEnd resumed(*pid);
    ASSERT_TRUE(within(seconds(20), [&] { return read_file(dir / "a.txt") == seeds_without_wang(); }))
        << "the delete did not reach its rename";

    struct Other {
        const char* label;
        std::string input;
        std::string out;  // after the failed start and the failed load
    };
    const Other others[] = {
        {"start", "6\n", ""},
        {"view", "1\nB\n", view_question() + continue_prompt()},
        {"add", "2\n4 1\n" + entry_line(li), add_asked(0) + entry_prompt() + open_failed_line() + continue_prompt()},
    };
    for (const Other& o : others) {
        SCOPED_TRACE(o.label);
        ProcessOptions options;
        options.dir = dir;
        options.timeout = seconds(15);
        options.input = o.input;
        const ProcessResult r = run_process(options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(utf8(r.out), utf8(open_failed_line() + menu_failed() + o.out));
        EXPECT_LT(r.elapsed, seconds(5));
    }
    ASSERT_EQ(::kill(*pid, SIGCONT), 0);
    const ProcessResult d = deleted.get();
    EXPECT_EQ(utf8(d.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + continue_prompt()));
    EXPECT_EQ(utf8(d.file.value_or("<no a.txt>")), utf8(seeds_without_wang()));
    EXPECT_EQ(d.left, std::set<std::string>{"a.txt"});
}

// ---- the capacity -------------------------------------------------------------------------

TEST(BoundedCapacity, TwoProgramsAtThirteenRecordsCannotBothAddTheFourteenth)
{
    std::vector<std::string> records;
    for (int i = 1; i <= 13; ++i) {
        records.push_back(record(i, {"联系人" + std::to_string(10 + i), "139000000" + std::to_string(10 + i),
                                     "someone@mail.com", "个人类"}));
    }
    const std::string thirteen = book(records);
    const TempDir base("phonebook-bounded");
    const fs::path& dir = base.path();
    // Both have loaded the book of 13; the second adds first, then the first.
    std::promise<void> second_loaded;
    std::promise<void> first_loaded;
    std::future<ProcessResult> second;
    ProcessOptions first;
    first.dir = dir;
    first.timeout = seconds(30);
    first.steps = {
        {menu_screen(),
         [&](const fs::path&) {
             second = std::async(std::launch::async, [&] {
                 ProcessOptions options;
                 options.dir = dir;
                 options.timeout = seconds(30);
                 options.steps = {
                     {menu_screen(), [&](const fs::path& d) { write_file(d / "a.txt", thirteen); }, "2\n14 1\n"},
                     {entry_prompt(),
                      [&](const fs::path&) {
                          second_loaded.set_value();
                          first_loaded.get_future().wait_for(seconds(20));
                      },
                      entry_line(zhao)},
                 };
                 return run_process(options);
             });
             second_loaded.get_future().wait_for(seconds(20));
         },
         "2\n14 1\n"},
        {entry_prompt(),
         [&](const fs::path&) {
             first_loaded.set_value();
             second.wait_for(seconds(20));
         },
         entry_line(li)},
    };
    const ProcessResult a = run_process(first);
    const ProcessResult b = second.get();
    EXPECT_EQ(utf8(b.out), utf8(add_start(13) + entry_prompt() + added_line() + continue_prompt()));
    EXPECT_EQ(utf8(a.out), utf8(add_start(13) + entry_prompt() + open_failed_line() + continue_prompt()));
    EXPECT_EQ(utf8(a.file.value_or("<no a.txt>")), utf8(thirteen + record(14, zhao)));
}

}  // namespace
