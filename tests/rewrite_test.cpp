// The rewrite behind modify and delete: what it keeps, where it writes, and
// that the book survives a rewrite that fails or is killed half-way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/machine.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace support;
using support::gbk;

// ---- helpers: the environment ------------------------------------------------

// Sessions make their directory under TMPDIR: this points it elsewhere for
// the test's lifetime.
class TmpdirSetTo {
public:
    // The old value is copied into a std::string before setenv runs, because the pointer from
    // getenv may no longer be valid once the environment changes. The variable belongs to the
    // whole process, so a session must be started after this object exists and end before it is
    // destroyed.
    explicit TmpdirSetTo(const fs::path& dir)
    {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // A copy would put TMPDIR back when it was destroyed, while the first object still relied on
    // the changed value.
    TmpdirSetTo(const TmpdirSetTo&) = delete;
    TmpdirSetTo& operator=(const TmpdirSetTo&) = delete;
    ~TmpdirSetTo()
    {
        // Unset and set-but-empty are different states: an empty old value is restored as empty,
        // and only a variable that was not there at all is removed.
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // Holds no value when TMPDIR was not set at construction.
    std::optional<std::string> old_;
};

// ---- helpers: reading a trace --------------------------------------------------

// Where the rewrite starts: right after the close that ends the menu step's
// load, the only read-only open of "a.txt" by that name.
std::optional<std::size_t> rewrite_start(const std::vector<Call>& calls)
{
    // A scan with two states: closes are ignored until the load's open is seen, then the first
    // close ends it. With that open at index 40, a read at 41 and the close at 42, the result is
    // 43. The quote before a.txt in the search text keeps out opens that reach the book through a
    // longer path.
    bool loading = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "openat" && calls[i].text.find("\"a.txt\", O_RDONLY") != std::string::npos) {
            loading = true;
        } else if (loading && calls[i].name == "close") {
            return i + 1;
        }
    }
    // Reached when the open never appears or no close follows it; the caller must check before
    // using the index.
    return std::nullopt;
}

// ---- what a rewrite keeps ---------------------------------------------------------

TEST(Rewrite, KeepsTheRecordsPastTheTableUnchanged)
{
    // Names run from 联系人11 to 联系人27 and phones end in the same two digits, which keeps each phone
    // at eleven digits. The record deleted below, 联系人12, is therefore the one with i = 2.
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int i = 1; i <= 17; ++i) {
        const std::string name = "联系人" + std::to_string(10 + i);
        const Contact c{name, "139000000" + std::to_string(10 + i), "someone@mail.com", "个人类"};
        before.push_back(record(i, c));
        if (i != 2) {
            // Only the 14 records of the table are numbered again. After the delete, i = 3 becomes
            // 2 and i = 14 becomes 13, while 15, 16 and 17 keep their numbers, so the expected
            // book goes from 13 straight to 15.
            after.push_back(i <= 14 ? record(static_cast<int>(after.size()) + 1, c) : record(i, c));
        }
    }
    before.back().pop_back();  // the last line has no line feed: it stays so
    after.back().pop_back();
    const support::Session s = support::run({{with_book(book(before), "5\n" + gbk("联系人12") + "\nx\n")}});
    EXPECT_EQ(s.out, menu_with(14) + delete_prompt() + deleted_line() + support::continue_prompt());
    EXPECT_EQ(s.file, book(after));
}

// strace makes each copy_file_range call fail with a chosen errno, which forces the fallback on a
// machine whose kernel could do the copy. The result must be the same bytes the kernel copy would
// have given.
TEST(Rewrite, WhereTheKernelCopiesNothingThePastOfTheTableIsCopiedThroughMemory)
{
    const std::optional<std::string> strace = support::find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    // 14 records and, past the table, more record lines than three of the
    // copy's blocks hold, ending in a part of a block.
    std::vector<std::string> table;
    std::vector<std::string> kept;
    for (int i = 1; i <= 14; ++i) {
        const Contact c{"联系人" + std::to_string(10 + i), "139000000" + std::to_string(10 + i), "someone@mail.com",
                        "个人类"};
        table.push_back(record(i, c));
        if (i != 2) {
            kept.push_back(record(static_cast<int>(kept.size()) + 1, c));
        }
    }
    std::string tail;
    // Whole record lines are added until the tail reaches 200,000 bytes. Numbering starts at 15,
    // right after the table, and the tail is expected back byte for byte, numbers included.
    for (int i = 15; tail.size() < 200'000; ++i) {
        tail += record(i, {"联系人" + std::to_string(i), "13900000000", "past@mail.com", "商务类"});
    }
    // Each errno the kernel copy may fail with when it cannot copy between
    // these files.
    for (const char* error : {"ENOSYS", "EXDEV", "EINVAL", "EOPNOTSUPP"}) {
        SCOPED_TRACE(error);
        support::ProcessOptions options;
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        // -f follows child processes and threads, -qq drops strace's own notices, and -o sends the
        // trace to a file, so that nothing of strace's is mixed into the output compared below.
        options.wrapper = {*strace, "-f", "-qq", "-e", "trace=copy_file_range", "-e",
                           std::string("inject=copy_file_range:error=") + error, "-o", support::wrapper_output_path};
        // The book is written only once the menu shows, because the start seeds a.txt anew and
        // would overwrite one put there earlier. The input follows the write, so the delete's load
        // reads this book.
        options.steps = {{menu_screen(), [&](const fs::path& d) { support::write_file(d / "a.txt", book(table) + tail); },
                          "5\n" + gbk("联系人12") + "\nx\n"}};
        const support::ProcessResult f = support::run_process(options);
        if (f.exit_status != 0 || !f.wrapper_output) {
            GTEST_SKIP() << "strace cannot trace here (exit status " << f.exit_status << ")";
        }
        EXPECT_EQ(f.out, menu_with(14) + delete_prompt() + deleted_line() + support::continue_prompt());
        EXPECT_EQ(f.file, book(kept) + tail);
        // strace prints a failed call as the errno's name followed by its text in parentheses.
        // Finding that here shows the failure really was injected; without this check the test
        // would also pass if copy_file_range were never called.
        EXPECT_NE(f.wrapper_output->find(std::string(error) + " (" ), std::string::npos) << *f.wrapper_output;
    }
}

TEST(Rewrite, TheNewBookKeepsTheOldFilesPermissionBits)
{
    // 0604 is an unusual mode on purpose: a new file left at mkstemp's 0600, or at the 0644 that a
    // common umask gives, would not match it. If the stat below fails, its ASSERT leaves only the
    // callback, and the 0 kept here fails the final check.
    mode_t mode = 0;
    const support::Session s = support::run({{
        {"5\n" + gbk("王小明") + "\n", [] { fs::permissions("a.txt", fs::perms(0604)); }},
        {"x\n", [&] {
             struct stat st {};
             ASSERT_EQ(::stat("a.txt", &st), 0);
             // The mask drops the file type bits and keeps the permission bits with setuid, setgid
             // and sticky.
             mode = st.st_mode & 07777;
         }},
    }});
    EXPECT_EQ(s.file, seeds_without_wang());
    EXPECT_EQ(mode, 0604u);
}

TEST(Rewrite, ASymlinkIsFollowedToTheRealFile)
{
    // Renaming a new file onto the name a.txt would replace the link and leave the real book old.
    // So three things are checked: the link is still a link, its target has the new content, and
    // nothing else remains beside the target.
    bool still_a_link = false;
    std::optional<std::string> real;
    std::set<std::string> beside_real;
    const support::Session s = support::run({
        {
            {"5\n" + gbk("王小明") + "\n"},
            {"x\n", [&] {
                 still_a_link = fs::is_symlink("a.txt");
                 real = support::read_file("shelf/book.txt");
                 beside_real = names_in("shelf");
             }},
        },
        [] {
            fs::create_directory("shelf");
            // The link's target does not exist yet when the link is made; the start creates it by
            // writing its seed book through the link. The target path is relative to the directory
            // that holds the link.
            fs::create_symlink("shelf/book.txt", "a.txt");
        },
    });
    EXPECT_EQ(s.out, menu_with(3) + delete_prompt() + deleted_line() + support::continue_prompt());
    EXPECT_TRUE(still_a_link);
    EXPECT_EQ(real, seeds_without_wang());
    EXPECT_EQ(beside_real, std::set<std::string>{"book.txt"});
}

TEST(Rewrite, ANewFileLeftByAKilledRewriteIsRemovedAtStart)
{
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* stale;
    };
    const Case cases[] = {
        {"plain file",
         [] {
             support::write_file("a.txt.rewrite-000007", support::banner_line() + "half a book");
             support::make_old("a.txt.rewrite-000007");
         },
         "a.txt.rewrite-000007"},
        {"behind a symlink",
         [] {
             fs::create_directory("shelf");
             // The real book exists before the start, so the link leads to a file and the leftover
             // lies beside that file, not beside the link.
             support::write_file("shelf/book.txt", "");
             support::write_file("shelf/book.txt.rewrite-000007", "");
             support::make_old("shelf/book.txt.rewrite-000007");
             fs::create_symlink("shelf/book.txt", "a.txt");
         },
         "shelf/book.txt.rewrite-000007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as true so that the test fails if the callback never runs. The callback belongs
        // to the input for the first menu, so it looks after the start has done its removing and
        // before the program is told to exit.
        bool stale_left = true;
        const support::Session s = support::run(
            {{{"6\n", [&] { stale_left = fs::exists(c.stale); }}}, c.setup});
        EXPECT_FALSE(stale_left);
        EXPECT_EQ(s.file, support::seed_book());
    }
}

TEST(Rewrite, WhatOnlyLooksLikeALeftoverStaysAtStart)
{
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* name;
    };
    // The lambda keeps only the pointer, which is enough because the names passed in are string
    // literals and live as long as the program.
    const auto file = [](const char* name) { return [name] { support::write_file(name, "the user's"); }; };
    // Each case misses the leftover pattern in one respect. The pattern is the book's name, the
    // rewrite mark and exactly six letters or digits, and it must be a regular file: Ab12C has
    // five, 000007e has seven, and Ab12C_ has six but ends in an underscore.
    const Case cases[] = {
        {"a directory", [] { fs::create_directory("a.txt.rewrite-000007"); }, "a.txt.rewrite-000007"},
        {"a symlink",
         [] {
             support::write_file("elsewhere", "the user's");
             fs::create_symlink("elsewhere", "a.txt.rewrite-000007");
         },
         "a.txt.rewrite-000007"},
        {"five characters", file("a.txt.rewrite-Ab12C"), "a.txt.rewrite-Ab12C"},
        {"seven characters", file("a.txt.rewrite-000007e"), "a.txt.rewrite-000007e"},
        {"not a letter or digit", file("a.txt.rewrite-Ab12C_"), "a.txt.rewrite-Ab12C_"},
        {"without the rewrite mark", file("a.txt.Ab12Cd"), "a.txt.Ab12Cd"},
        {"another file's", file("b.txt.rewrite-Ab12Cd"), "b.txt.rewrite-Ab12Cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool kept = false;
        const support::Session s = support::run(
            {{{"6\n", [&] { kept = fs::symlink_status(c.name).type() != fs::file_type::not_found; }}}, c.setup});
        EXPECT_TRUE(kept);
        EXPECT_EQ(s.file, support::seed_book());
    }
}

// ---- a rewrite that cannot write ------------------------------------------------

TEST(Rewrite, ADirectoryTheUserMayNotWriteIsRewrittenInPlace)
{
    struct Case {
        const char* label;
        std::string input;
        std::string dialogue;
        std::string after;
    };
    // The same line serves twice: it is typed as the answer to the modify prompt, number column
    // included, and it is expected as record 3 of the new book.
    const std::string typed = record(3, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"});
    const Case cases[] = {
        {"delete", "5\n" + gbk("王小明") + "\n", menu_with(3) + delete_prompt() + deleted_line(),
         seeds_without_wang()},
        {"modify", "4\n" + gbk("陈小红") + "\n" + typed, menu_with(3) + modify_prompt() + modify_asked(3) + modified_line(),
         book({record(1, zhang), record(2, wang), typed})},
    };
    // The user may write the book but not its directory. Root may write
    // any directory: the program then runs as another user.
    const unsigned runner = ::geteuid() == 0 ? nobody : ::geteuid();
    const std::optional<std::vector<std::string>> as_runner = as_user(runner);
    ASSERT_TRUE(as_runner) << "setpriv is not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir dir("phonebook-rewrite");
        // The empty book has to be made before the directory becomes 0555, since afterwards the
        // runner could not create a file there. That same mode keeps the rewrite from making a new
        // file beside the book.
        support::write_file(dir.path() / "a.txt", "");
        // A group of -1 leaves the group as it is. Without root the runner already owns the file,
        // so the call changes nothing.
        ASSERT_EQ(::chown((dir.path() / "a.txt").c_str(), runner, static_cast<gid_t>(-1)), 0);
        fs::permissions(dir.path(), fs::perms(0555));
        support::ProcessOptions options;
        options.dir = dir.path();
        options.wrapper = *as_runner;
        options.input = c.input;
        const support::ProcessResult r = support::run_process(options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(utf8(r.out), utf8(c.dialogue + support::continue_prompt()));
        EXPECT_EQ(r.file, c.after);
        EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
    }
}

TEST(RewriteFailure, AFullFileSystemLeavesTheBookAsItWas)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const support::TempDir mount_point("phonebook-rewrite");
    const SmallTmpfs tmpfs(mount_point.path());
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    // Declared last so that it is destroyed first: TMPDIR is put back before the tmpfs object
    // goes, and the directory under the mount goes last.
    const TmpdirSetTo tmpdir(mount_point.path());
    std::set<std::string> left;
    // The filler is written after the start has made its seed book and before the delete is given,
    // so the lack of space hits the rewrite and not the seeding.
    const support::Session s = support::run({{
        {"5\n" + gbk("王小明") + "\n", [] { fill_up("filler"); }},
        {"x\n", [&] { left = names_in("."); }},
    }});
    EXPECT_EQ(s.out, menu_with(3) + delete_prompt() + open_failed_line() + support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book());
    // The filler is the test's own; a partly written new file would show up here as a third name.
    EXPECT_EQ(left, (std::set<std::string>{"a.txt", "filler"}));
}

TEST(RewriteFailure, AFileSizeLimitLeavesTheBookAsItWas)
{
    // The seed book (299 bytes) fits the limit, the modified one does not.
    support::ProcessOptions options;
    // This leaves one byte of room above the 299 of the seed book, so a replacement line two bytes
    // longer than the old record already goes over, at 301.
    options.file_size_limit = 300;
    options.input = "4\n" + gbk("陈小红") + "\n" + std::string(98, 'z') + "\n" + "x\n";
    const support::ProcessResult f = support::run_process(options);
    EXPECT_EQ(f.exit_status, 0);
    EXPECT_EQ(f.out, menu_with(3) + modify_prompt() + modify_asked(3) + open_failed_line() + support::continue_prompt());
    EXPECT_EQ(f.file, support::seed_book());
    EXPECT_EQ(f.left, std::set<std::string>{"a.txt"});
}

TEST(Rewrite, ADeleteOfSeveralMatchesReplacesTheBookOnce)
{
    const std::optional<std::string> strace = support::find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    // A second 王小明 is added (the entry line is the record line without
    // its number column), then both are deleted.
    support::ProcessOptions options;
    options.input = "2\n4 1\n" + record(4, wang_too).substr(9) + "0\n5\n" + gbk("王小明") + "\nx\n";
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    // All three calls are traced because the C library may use any of them for a rename, depending
    // on the platform.
    options.wrapper = {*strace, "-f", "-qq", "-e", "trace=rename,renameat,renameat2", "-o",
                       support::wrapper_output_path};
    const support::ProcessResult f = support::run_process(options);
    if (f.exit_status != 0 || !f.wrapper_output) {
        GTEST_SKIP() << "strace cannot trace here (exit status " << f.exit_status << ")";
    }
    EXPECT_EQ(f.file, seeds_without_wang());
    // The message comes once for each match, so two in a row show that both records were deleted
    // in a single menu step.
    EXPECT_NE(f.out.find(deleted_line() + deleted_line() + support::continue_prompt()), std::string::npos)
        << support::utf8(f.out);
    // The only rename is the delete's: the start wrote its seed book into
    // the empty one it made.
    EXPECT_EQ(calls_in(*f.wrapper_output).size(), 1U) << *f.wrapper_output;
}

// ---- a rewrite that is killed ------------------------------------------------------

TEST(RewriteCrash, ADeleteKilledAtAnyCallOfItsRewriteLeavesTheOldBookOrTheNewOne)
{
    // A first traced run lists the system calls; then the program is run again for each call from
    // the rewrite's start to its exit, and killed at that call. Each run must leave either the
    // complete old book or the complete new one.
    const std::optional<std::string> strace = support::find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string old_book = support::seed_book();
    const std::string new_book = seeds_without_wang();
    // The program under strace; the sanitizer build's leak check cannot
    // work under a tracer and would fail every run at its exit.
    const auto traced_by = [&](std::vector<std::string> strace_options) {
        support::ProcessOptions options;
        options.input = "5\n" + gbk("王小明") + "\nx\n";
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        options.wrapper = {*strace, "-f", "-qq"};
        options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
        return support::run_process(options);
    };
    const support::ProcessResult traced = traced_by({"-o", support::wrapper_output_path});
    if (traced.exit_status != 0 || !traced.wrapper_output) {
        GTEST_SKIP() << "strace cannot trace here (exit status " << traced.exit_status << ")";
    }
    ASSERT_EQ(traced.file, new_book);
    const std::vector<Call> calls = calls_in(*traced.wrapper_output);
    const std::optional<std::size_t> start = rewrite_start(calls);
    ASSERT_TRUE(start);

    // For every call made from the start of the rewrite on, its number
    // among the calls of its name: that is what `when=` counts.
    std::map<std::string, int> before_rewrite;
    std::map<std::string, int> in_all;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ++in_all[calls[i].name];
        if (i < *start) {
            ++before_rewrite[calls[i].name];
        }
    }
    // getrandom (the new file's name) is left out: how often the C library
    // asks for random bits varies from run to run, so a count of them
    // cannot name one call, and killing there is killing before the next.
    std::set<std::string> rewrite_calls;
    for (std::size_t i = *start; i < calls.size(); ++i) {
        if (calls[i].name != "getrandom") {
            rewrite_calls.insert(calls[i].name);
        }
    }
    // A kill does not lose data the kernel has already taken, so the runs below could not reveal a
    // missing fsync. Its presence is checked here instead.
    for (const char* needed : {"openat", "write", "fsync", "close"}) {
        EXPECT_TRUE(rewrite_calls.count(needed)) << needed;
    }
    EXPECT_TRUE(rewrite_calls.count("rename") || rewrite_calls.count("renameat") || rewrite_calls.count("renameat2"));

    bool saw_old = false;
    bool saw_new = false;
    for (const std::string& name : rewrite_calls) {
        // With five writes in all and three before the rewrite, n takes 5 and then 4. A name first
        // called in the rewrite has no entry in before_rewrite, which then reads as 0, so its
        // calls are covered down to the first.
        for (int n = in_all[name]; n > before_rewrite[name]; --n) {
            SCOPED_TRACE(name + " call " + std::to_string(n));
            const std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(n);
            const support::ProcessResult f = traced_by({"-o", "/dev/null", "-e", inject});
            ASSERT_FALSE(f.timed_out);
            // strace ends itself with the signal that ended the program it traces, so the signal
            // seen here is the program's.
            EXPECT_EQ(f.signal, SIGKILL) << "the program was not killed at that call";
            // The whole content is compared, so a half-written book matches neither side and fails
            // in the other branch.
            if (f.file == new_book) {
                saw_new = true;
                EXPECT_EQ(f.left, std::set<std::string>{"a.txt"});
            } else {
                saw_old = true;
                EXPECT_EQ(f.file, old_book) << support::utf8(f.file.value_or("<no a.txt>"));
                // At most the new file of this rewrite, under its own name.
                std::set<std::string> others = f.left;
                EXPECT_EQ(others.erase("a.txt"), 1U);
                EXPECT_LE(others.size(), 1U);
                for (const std::string& other : others) {
                    // The prefix has 14 characters and the random part 6, which makes 20.
                    EXPECT_TRUE(other.starts_with("a.txt.rewrite-") && other.size() == 20) << other;
                }
            }
        }
    }
    // Both outcomes must occur. If only one did, the kills would all have fallen on one side of
    // the moment the new book takes the old one's place.
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
}

}  // namespace
