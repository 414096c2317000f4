// The rewrite behind modify and delete: what it keeps, where it writes, and
// that the book survives a rewrite that fails or is killed half-way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "change_dialogue.h"
#include "support/process.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace change_dialogue;
using support::gbk;

// ---- helpers: directories, mounts and the environment -----------------------

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// A small tmpfs, unmounted again at the end of the test.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const fs::path& at) : at_(at)
    {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    ~SmallTmpfs()
    {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Sessions make their directory under TMPDIR: this points it elsewhere for
// the test's lifetime.
class TmpdirSetTo {
public:
    explicit TmpdirSetTo(const fs::path& dir)
    {
        if (const char* old = std::getenv("TMPDIR")) {
            old_ = old;
        }
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    TmpdirSetTo(const TmpdirSetTo&) = delete;
    TmpdirSetTo& operator=(const TmpdirSetTo&) = delete;
    ~TmpdirSetTo()
    {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> old_;
};

// Writes to a file of that name until the file system is full.
void fill_up(const char* name)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// ---- helpers: the real executable, wrapped or limited -------------------------

std::optional<std::string> find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

struct Finished {
    std::string out;
    std::optional<std::string> book;   // a.txt afterwards
    std::set<std::string> left;        // what the working directory holds afterwards
    std::optional<std::string> trace;  // "../trace", if the command wrote it
    int exit_status = -1;              // -1 unless it exited
    int signal = 0;                    // the signal that ended it, if one did
    bool timed_out = false;
};

// Runs the command in a fresh working directory with the input as a file on
// standard input and a pipe as standard output (not a file: a file size
// limit must not reach it); in_child runs in the child just before the
// exec. The output must fit the pipe, as every output here does. The
// directory's parent is private to the run, so a command may leave a file
// there ("../trace") without touching the directory the program sees.
Finished run_command(const std::vector<std::string>& command, const std::string& input,
                     const std::function<void()>& in_child = {})
{
    constexpr int deadline_ms = 30'000;
    const support::TempDir base("phonebook-rewrite");
    const fs::path work = base.path() / "book";
    const fs::path in_file = base.path() / "in";
    fs::create_directory(work);
    support::write_file(in_file.string(), input);

    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(in_file.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0 || ::chdir(work.c_str()) != 0) {
            ::_exit(126);
        }
        if (in_child) {
            in_child();
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);

    // A process descriptor becomes readable when the process ends: the
    // wait needs no sleep, and the output waits in the pipe till then. (Without one,
    // the wait below has only the test's own time limit.)
    Finished result;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&p, 1, deadline_ms)) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
        if (ready == 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    char buf[4096];
    for (ssize_t n = 0; (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) {
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    result.book = support::read_file((work / "a.txt").string());
    result.left = names_in(work);
    result.trace = support::read_file((base.path() / "trace").string());
    return result;
}

// ---- helpers: reading a trace --------------------------------------------------

struct Call {
    std::string name;
    std::string text;  // the whole line, arguments and result
};

// The system calls of a trace in order, without the pid column and without
// the signal and exit lines.
std::vector<Call> calls_in(const std::string& trace)
{
    std::vector<Call> calls;
    std::istringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        const std::size_t start = text.find_first_not_of("0123456789 ");
        const std::size_t paren = text.find('(', start);
        if (start == std::string::npos || paren == std::string::npos || text[start] == '+' ||
            text[start] == '-') {
            continue;
        }
        calls.push_back({text.substr(start, paren - start), text.substr(start)});
    }
    return calls;
}

// Where the rewrite starts: right after the close that ends the menu step's
// load, the only read-only open of "a.txt" by that name.
std::optional<std::size_t> rewrite_start(const std::vector<Call>& calls)
{
    bool loading = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "openat" && calls[i].text.find("\"a.txt\", O_RDONLY") != std::string::npos) {
            loading = true;
        } else if (loading && calls[i].name == "close") {
            return i + 1;
        }
    }
    return std::nullopt;
}

// ---- what a rewrite keeps ---------------------------------------------------------

TEST(Rewrite, KeepsTheRecordsPastTheTableUnchanged)
{
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int i = 1; i <= 17; ++i) {
        const std::string name = "联系人" + std::to_string(10 + i);
        const Contact c{name, "139000000" + std::to_string(10 + i), "someone@mail.com", "个人类"};
        before.push_back(line(i, c));
        if (i != 2) {
            after.push_back(i <= 14 ? line(static_cast<int>(after.size()) + 1, c) : line(i, c));
        }
    }
    before.back().pop_back();  // the last line has no line feed: it stays so
    after.back().pop_back();
    const support::Session s = support::run({{with_book(book(before), "5\n" + gbk("联系人12") + "\nx\n")}});
    EXPECT_EQ(s.out, menu_with(14) + delete_prompt + deleted + support::continue_prompt());
    EXPECT_EQ(s.file, book(after));
}

TEST(Rewrite, TheNewBookKeepsTheOldFilesPermissionBits)
{
    mode_t mode = 0;
    const support::Session s = support::run({{
        {"5\n" + gbk("王小明") + "\n", [] { fs::permissions("a.txt", fs::perms(0604)); }},
        {"x\n", [&] {
             struct stat st {};
             ASSERT_EQ(::stat("a.txt", &st), 0);
             mode = st.st_mode & 07777;
         }},
    }});
    EXPECT_EQ(s.file, seeds_without_wang());
    EXPECT_EQ(mode, 0604u);
}

TEST(Rewrite, ASymlinkIsFollowedToTheRealFile)
{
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
            fs::create_symlink("shelf/book.txt", "a.txt");
        },
    });
    EXPECT_EQ(s.out, menu_with(3) + delete_prompt + deleted + support::continue_prompt());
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
        {"plain file", [] { support::write_file("a.txt.rewrite", "half a book"); }, "a.txt.rewrite"},
        {"behind a symlink",
         [] {
             fs::create_directory("shelf");
             support::write_file("shelf/book.txt", "");
             support::write_file("shelf/book.txt.rewrite", "half a book");
             fs::create_symlink("shelf/book.txt", "a.txt");
         },
         "shelf/book.txt.rewrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool stale_left = true;
        const support::Session s = support::run(
            {{{"6\n", [&] { stale_left = fs::exists(c.stale); }}}, c.setup});
        EXPECT_FALSE(stale_left);
        EXPECT_EQ(s.file, support::seed_book());
    }
}

// ---- a rewrite that cannot write ------------------------------------------------

TEST(RewriteFailure, SomethingInTheNewFilesWayLeavesTheBookAsItWas)
{
    struct Case {
        const char* label;
        std::string book;
        std::string input;
        std::string dialogue;
    };
    const std::string typed = line(3, {"陈小红", "13911112222", "chen.new@mail.com", "商务类"});
    const Case cases[] = {
        // Two matches: the first failure ends the delete, no success follows.
        {"delete", book({line(1, zhang), line(2, wang), line(3, chen), line(4, wang_too)}),
         "5\n" + gbk("王小明") + "\n", menu_with(4) + delete_prompt},
        {"modify", support::seed_book(), "4\n" + gbk("陈小红") + "\n" + typed, menu_with(3) + modify_prompt + modify_asked(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool kept_in_the_way = false;
        const support::Session s = support::run({{
            {c.input,
             [&] {
                 support::write_file("a.txt", c.book);
                 fs::create_directory("a.txt.rewrite");
             }},
            {"x\n", [&] { kept_in_the_way = fs::is_directory("a.txt.rewrite"); }},
        }});
        EXPECT_EQ(s.out, c.dialogue + open_failed + support::continue_prompt());
        EXPECT_EQ(s.file, c.book);
        EXPECT_TRUE(kept_in_the_way);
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
    const TmpdirSetTo tmpdir(mount_point.path());
    std::set<std::string> left;
    const support::Session s = support::run({{
        {"5\n" + gbk("王小明") + "\n", [] { fill_up("filler"); }},
        {"x\n", [&] { left = names_in("."); }},
    }});
    EXPECT_EQ(s.out, menu_with(3) + delete_prompt + open_failed + support::continue_prompt());
    EXPECT_EQ(s.file, support::seed_book());
    EXPECT_EQ(left, (std::set<std::string>{"a.txt", "filler"}));
}

TEST(RewriteFailure, AFileSizeLimitLeavesTheBookAsItWas)
{
    // The seed book (299 bytes) fits the limit, the modified one does not.
    constexpr rlim_t limit = 300;
    const std::string typed = std::string(98, 'z') + "\n";
    const Finished f = run_command({support::phonebook_path()}, "4\n" + gbk("陈小红") + "\n" + typed + "x\n", [] {
        const rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
    });
    EXPECT_EQ(f.exit_status, 0);
    EXPECT_EQ(f.out, menu_with(3) + modify_prompt + modify_asked(3) + open_failed + support::continue_prompt());
    EXPECT_EQ(f.book, support::seed_book());
    EXPECT_EQ(f.left, std::set<std::string>{"a.txt"});
}

TEST(Rewrite, ADeleteOfSeveralMatchesReplacesTheBookOnce)
{
    const std::optional<std::string> strace = find_tool("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    // A second 王小明 is added (the entry line is the record line without
    // its number column), then both are deleted.
    const std::string input =
        "2\n4 1\n" + line(4, wang_too).substr(9) + "0\n5\n" + gbk("王小明") + "\nx\n";
    const Finished f = run_command({*strace, "-f", "-qq", "-e", "trace=rename,renameat,renameat2", "-o", "../trace",
                                    support::phonebook_path()},
                                   input, [] { ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
    if (f.exit_status != 0 || !f.trace) {
        GTEST_SKIP() << "strace cannot trace here (exit status " << f.exit_status << ")";
    }
    EXPECT_EQ(f.book, seeds_without_wang());
    EXPECT_NE(f.out.find(deleted + deleted + support::continue_prompt()), std::string::npos) << support::utf8(f.out);
    EXPECT_EQ(calls_in(*f.trace).size(), 1U) << *f.trace;
}

// ---- a rewrite that is killed ------------------------------------------------------

TEST(RewriteCrash, ADeleteKilledAtAnyCallOfItsRewriteLeavesTheOldBookOrTheNewOne)
{
    const std::optional<std::string> strace = find_tool("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    const std::string exe = support::phonebook_path();
    const std::string input = "5\n" + gbk("王小明") + "\nx\n";
    const std::string old_book = support::seed_book();
    const std::string new_book = seeds_without_wang();

    // The sanitizer build's leak check cannot work under a tracer and would
    // fail every run at its exit.
    const auto no_leak_check = [] { ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1); };
    const Finished traced = run_command({*strace, "-f", "-qq", "-o", "../trace", exe}, input, no_leak_check);
    if (traced.exit_status != 0 || !traced.trace) {
        GTEST_SKIP() << "strace cannot trace here (exit status " << traced.exit_status << ")";
    }
    ASSERT_EQ(traced.book, new_book);
    const std::vector<Call> calls = calls_in(*traced.trace);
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
    std::set<std::string> rewrite_calls;
    for (std::size_t i = *start; i < calls.size(); ++i) {
        rewrite_calls.insert(calls[i].name);
    }
    for (const char* needed : {"openat", "write", "fsync", "close"}) {
        EXPECT_TRUE(rewrite_calls.count(needed)) << needed;
    }
    EXPECT_TRUE(rewrite_calls.count("rename") || rewrite_calls.count("renameat") || rewrite_calls.count("renameat2"));

    bool saw_old = false;
    bool saw_new = false;
    for (const std::string& name : rewrite_calls) {
        for (int n = in_all[name]; n > before_rewrite[name]; --n) {
            SCOPED_TRACE(name + " call " + std::to_string(n));
            const std::string inject = "inject=" + name + ":signal=KILL:when=" + std::to_string(n);
            const Finished f =
                run_command({*strace, "-f", "-qq", "-o", "/dev/null", "-e", inject, exe}, input, no_leak_check);
            ASSERT_FALSE(f.timed_out);
            EXPECT_EQ(f.signal, SIGKILL) << "the program was not killed at that call";
            if (f.book == new_book) {
                saw_new = true;
                EXPECT_EQ(f.left, std::set<std::string>{"a.txt"});
            } else {
                saw_old = true;
                EXPECT_EQ(f.book, old_book) << support::utf8(f.book.value_or("<no a.txt>"));
                EXPECT_TRUE(f.left == std::set<std::string>{"a.txt"} ||
                            f.left == (std::set<std::string>{"a.txt", "a.txt.rewrite"}));
            }
        }
    }
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
}

}  // namespace
