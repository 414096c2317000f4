// The book under hostile conditions: a data file that vanishes, is not a
// plain file, may not be written, runs out of room, holds lines longer than
// a row, sits behind a path too long to resolve, or is shared by two
// programs at once. No success is reported that is not true, no run hangs,
// and no file is changed that the user protected.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/layout.h"
#include "tests/support/expected.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace support;

// ---- the add dialogue ---------------------------------------------------------

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};
const Contact zhao{"赵六", "13933334444", "zhaoliu1@mail.com", "商务类"};

// A menu step whose load cannot use the file.
std::string menu_failed()
{
    return support::menu_screen() + open_failed_line() + "0";
}

// The replacement line of a modify of 陈小红.
const std::string typed = record(3, {"陈小红", "13911119999", "chen.new@mail.com", "商务类"});

// ---- helpers ------------------------------------------------------------------

// A test directory that another user may work in as well.
fs::path shared(const support::TempDir& dir)
{
    fs::permissions(dir.path(), fs::perms::all);
    return dir.path();
}

// Removes a directory tree one level at a time, through descriptors: it may
// be nested deeper than a path can name.
void remove_tree_at(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    DIR* d = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    for (const std::string& n : names) {
        remove_tree_at(::dirfd(d), n.c_str());
    }
    ::closedir(d);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Under base: directories nested deeper than PATH_MAX, reached by short
// symlinks, so that "a.txt" opens but its real path cannot be resolved.
// a.txt -> s1/s2, s1 -> the first half of the levels, s2 (in the middle)
// -> the rest and "book.txt".
class TooDeepShelf {
public:
    explicit TooDeepShelf(const fs::path& base) : base_(base)
    {
        constexpr int levels = 24;
        const std::string level(200, 'd');
        std::string first_half;
        std::string second_half;
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels; ++i) {
            ::mkdirat(fd, level.c_str(), 0755);
            const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            std::string& half = i < levels / 2 ? first_half : second_half;
            half += (half.empty() ? "" : "/") + level;
            if (i + 1 == levels / 2) {
                middle_ = ::dup(fd);
            }
        }
        ::close(fd);
        ::symlinkat((second_half + "/book.txt").c_str(), middle_, "s2");
        fs::create_symlink(first_half, base / "s1");
        fs::create_symlink("s1/s2", base / "a.txt");
    }
    TooDeepShelf(const TooDeepShelf&) = delete;
    TooDeepShelf& operator=(const TooDeepShelf&) = delete;
    ~TooDeepShelf()
    {
        ::close(middle_);
        const int fd = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        remove_tree_at(fd, std::string(200, 'd').c_str());
        ::close(fd);
    }

private:
    fs::path base_;
    int middle_ = -1;
};

std::string names_text(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& n : names) {
        text += n + " ";
    }
    return text;
}

// ---- a file that vanished -------------------------------------------------------

TEST(HostileAdd, AMissingOrEmptyBookStillGetsAFindableRecord)
{
    struct Case {
        const char* label;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"missing", [] { fs::remove("a.txt"); }},
        {"empty", [] { support::write_file("a.txt", ""); }},
        {"dangling symlink",
         [] {
             fs::remove("a.txt");
             fs::create_directory("shelf");
             fs::create_symlink("shelf/book.txt", "a.txt");
         }},
    };
    const std::string added_record = record(4, li);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Session s = support::run({{
            {"2\n"},
            {"4 1\n" + entry_line(li), c.spoil},
            {"0\n1\nB\n"},
        }});
        EXPECT_EQ(utf8(s.out), utf8(add_start(3) + entry_prompt() + added_line() + support::continue_prompt() +
                                    menu_with(1) + support::view_question() + added_record +
                                    support::continue_prompt()));
        EXPECT_EQ(s.file, book({added_record}));
    }
}

// ---- a file that is not a plain file ------------------------------------------------

TEST(HostileFile, NotAPlainFileIsRefusedWithoutHangingAtStartOrLater)
{
    // Devices of the test's own, where it can make them: a rewrite that
    // went wrong would replace these, not the system's.
    const bool own_devices = ::geteuid() == 0;
    struct Kind {
        const char* label;
        std::function<void(const fs::path& dir)> make;
    };
    const auto device = [own_devices](const char* system, unsigned minor) {
        return [own_devices, system, minor](const fs::path& dir) {
            fs::path target = system;
            if (own_devices) {
                target = dir / "device";
                ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0);
            }
            fs::create_symlink(target, dir / "a.txt");
        };
    };
    const Kind kinds[] = {
        {"FIFO", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "a.txt").c_str(), 0644), 0); }},
        {"symlink to /dev/zero", device("/dev/zero", 5)},
        {"symlink to /dev/null", device("/dev/null", 3)},
    };
    const std::string add_refused = add_asked(0) + entry_prompt() + open_failed_line() + support::continue_prompt();
    // Refused at once: the program never sleeps, as a wait for the lock
    // would, where strace can show it; else it ends well within a wait.
    const std::optional<std::vector<std::string>> sleeps =
        support::traced("nanosleep,clock_nanosleep", support::wrapper_output_path);
    for (const Kind& k : kinds) {
        for (const bool at_start : {true, false}) {
            SCOPED_TRACE(std::string(k.label) + (at_start ? " at start" : " in the middle of a session"));
            support::ProcessOptions options;
            options.timeout = std::chrono::seconds(5);
            if (sleeps) {
                options.wrapper = *sleeps;
                options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under a tracer
            }
            std::string out;
            if (at_start) {
                options.setup = k.make;
                options.input = "2\n4 1\n" + entry_line(li);
                out = open_failed_line() + menu_failed() + add_refused;
            } else {
                // The modify's rewrite, the next load and the append meet it.
                options.input = "4\n";
                options.steps = {{modify_prompt(),
                                  [&k](const fs::path& dir) {
                                      fs::remove(dir / "a.txt");
                                      k.make(dir);
                                  },
                                  gbk("陈小红\n") + typed + "0\n2\n4 1\n" + entry_line(li)}};
                out = menu_with(3) + modify_prompt() + modify_asked(3) + open_failed_line() + support::continue_prompt() +
                      menu_failed() + add_refused;
            }
            const support::ProcessResult r = support::run_process(options);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_status, 0);
            if (sleeps) {
                EXPECT_EQ(support::calls_in(r.wrapper_output.value_or("")).size(), 0U)
                    << "the program slept: " << r.wrapper_output.value_or("");
            } else {
                EXPECT_LT(r.elapsed - r.input_closed_at, std::chrono::seconds(1));
            }
            EXPECT_EQ(utf8(r.out), utf8(out));
        }
    }
}

// ---- a file the user may not write ---------------------------------------------

struct Change {
    const char* label;
    std::string input;
    std::string dialogue;  // up to the rewrite's outcome
};

const Change changes[] = {
    {"delete", "5\n" + gbk("王小明") + "\n", menu_with(3) + delete_prompt()},
    {"modify", "4\n" + gbk("陈小红") + "\n" + typed, menu_with(3) + modify_prompt() + modify_asked(3)},
};

// Runs each change as `runner` (a uid) on a seed book owned by `owner` with
// the given mode, in a directory where anybody may create files: the
// rewrite must refuse, and the book keep its bytes, mode and owner.
void expect_not_replaced(uid_t runner, uid_t owner, mode_t mode)
{
    for (const Change& c : changes) {
        SCOPED_TRACE(c.label);
        const support::TempDir base("phonebook-hostile");
        const fs::path dir = shared(base);
        const fs::path file = dir / "a.txt";
        support::write_file(file.string(), support::seed_book());
        ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        support::ProcessOptions options;
        options.dir = dir;
        options.input = c.input;
        const std::optional<std::vector<std::string>> as_runner = support::as_user(runner);
        ASSERT_TRUE(as_runner) << "setpriv is not installed";
        options.wrapper = *as_runner;
        const support::ProcessResult r = support::run_process(options);
        // The seeding at start cannot write it either.
        EXPECT_EQ(utf8(r.out), utf8(open_failed_line() + c.dialogue + open_failed_line() + support::continue_prompt()));
        EXPECT_EQ(r.file, support::seed_book());
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(support::names_in(dir), std::set<std::string>{"a.txt"});
    }
}

TEST(HostileRewrite, AReadOnlyBookIsNotReplaced)
{
    // Root may write any file: the program then runs as another user.
    const uid_t runner = ::geteuid() == 0 ? support::nobody : ::geteuid();
    expect_not_replaced(runner, runner, 0444);
}

TEST(HostileRewrite, AnotherUsersBookIsNotReplaced)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user and running as one needs root";
    }
    expect_not_replaced(support::nobody, 0, 0644);
}

// ---- an append that runs out of room -----------------------------------------------

TEST(HostileAdd, AnAppendCutShortLeavesNoFragment)
{
    struct Case {
        const char* label;
        bool needs_mount;
        long file_size_limit;
        std::string book;  // put in place before the append
    };
    const Case cases[] = {
        // The seed book fits the limit, a record more does not.
        {"file size limit", false, 320, support::seed_book()},
        // 20 bytes short of a whole page: the record's first bytes fit the
        // page the file has, the rest needs one the full disk cannot give.
        {"full disk", true, -1, support::seed_book() + std::string(4096 - 20 - 299 - 1, ' ') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir base("phonebook-hostile");
        std::optional<support::SmallTmpfs> tmpfs;
        if (c.needs_mount) {
            tmpfs.emplace(base.path());
            if (!tmpfs->mounted()) {
                std::cout << "skipped: a small tmpfs cannot be mounted here (needs root)\n";
                continue;
            }
        }
        support::ProcessOptions options;
        options.dir = base.path();
        options.file_size_limit = c.file_size_limit;
        options.input = "2\n";
        options.steps = {{add_asked(3),
                          [&c](const fs::path& dir) {
                              support::write_file((dir / "a.txt").string(), c.book);
                              if (c.needs_mount) {
                                  support::fill_up(dir / "filler");
                              }
                          },
                          "4 1\n" + entry_line(li)}};
        const support::ProcessResult r = support::run_process(options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(utf8(r.out), utf8(add_start(3) + entry_prompt() + open_failed_line() + support::continue_prompt()));
        EXPECT_EQ(r.file, c.book);
    }
}

// ---- an add that is reported is on disk ------------------------------------------------

TEST(HostileAdd, TheRecordIsSyncedBeforeTheSuccessIsShown)
{
    const std::optional<std::string> strace = support::find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    const support::TempDir base("phonebook-hostile");
    const fs::path trace = base.path() / "trace";
    fs::create_directory(base.path() / "book");
    support::ProcessOptions options;
    options.dir = base.path() / "book";
    // Every byte of a string in hex: the record and the success text are
    // found by their bytes.
    options.wrapper = {*strace, "-f", "-qq", "-xx", "-s", "4096", "-e", "trace=openat,write,pwrite64,fsync,fdatasync",
                       "-o", trace.string()};
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under a tracer
    options.input = "2\n4 1\n" + entry_line(li) + "x\n";
    const support::ProcessResult r = support::run_process(options);
    ASSERT_EQ(r.exit_status, 0);
    ASSERT_EQ(utf8(r.out), utf8(add_start(3) + entry_prompt() + added_line() + support::continue_prompt()));
    ASSERT_EQ(r.file, support::seed_book() + record(4, li));

    const auto hex = [](std::string_view bytes) {
        std::string text;
        for (const unsigned char b : bytes) {
            constexpr const char* digits = "0123456789abcdef";
            text += "\\x";
            text += digits[b >> 4];
            text += digits[b & 15];
        }
        return text;
    };
    const std::optional<std::string> text = support::read_file(trace.string());
    ASSERT_TRUE(text);
    const std::vector<support::Call> calls = support::calls_in(*text);
    std::optional<std::string> record_fd;
    bool synced = false;
    bool shown = false;
    for (const support::Call& call : calls) {
        const std::string args = call.text.substr(call.name.size() + 1);
        const std::string fd = args.substr(0, args.find_first_of(",)"));
        const bool written = call.name == "write" || call.name == "pwrite64";
        if (written && fd != "1" && args.find(hex(li.phone)) != std::string::npos) {
            record_fd = fd;
        } else if (record_fd && (call.name == "fsync" || call.name == "fdatasync") && fd == *record_fd &&
                   call.text.ends_with("= 0")) {
            synced = true;
        } else if (record_fd && call.name == "write" && fd == "1" && args.find(hex(added_line())) != std::string::npos) {
            shown = true;
            break;
        }
    }
    ASSERT_TRUE(record_fd) << "no write of the record";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(synced) << "no sync of the record's file between its write and the success text";
}

// ---- lines longer than a row ----------------------------------------------------------

TEST(HostileRewrite, ALineLongerThanARowSurvivesAChangeToAnotherRecord)
{
    // A hand-edited note runs past the row's 99 bytes.
    const std::string chen_noted = record(3, chen).substr(0, layout::record_length - 1) + "   " + gbk("备注：") +
                                   std::string(60, 'x') + "\n";
    const std::string the_book = book({record(1, zhang), record(2, wang), chen_noted});
    const std::string zhang_typed = record(1, {"张三", "13911110000", "zhangsan@mail.com", "商务类"});
    struct Case {
        const char* label;
        std::string input;
        std::string out;
        std::string book;
    };
    const Case cases[] = {
        // Renumbered: only its number column changes.
        {"delete", "5\n" + gbk("王小明") + "\n", menu_with(3) + delete_prompt() + deleted_line(),
         book({record(1, zhang), " 2" + chen_noted.substr(2)})},
        {"modify", "4\n" + gbk("张三") + "\n" + zhang_typed, menu_with(3) + modify_prompt() + modify_asked(1) + modified_line(),
         book({zhang_typed, record(2, wang), chen_noted})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::Session s = support::run({{with_book(the_book, c.input)}});
        EXPECT_EQ(utf8(s.out), utf8(c.out + support::continue_prompt()));
        EXPECT_EQ(utf8(s.file.value_or("")), utf8(c.book));
    }
}

// ---- two programs in one directory ------------------------------------------------------

TEST(HostileTwoPrograms, AChangeOnDiskSinceTheLoadIsNotWrittenOver)
{
    struct Case {
        const char* label;
        std::string first_input;   // up to where the first program waits
        std::string first_waits;   // what it shows then
        std::string first_rest;
        std::string first_out;
        std::string second_input;  // a whole run of the second program meanwhile
        std::string second_out;
        std::string book;
    };
    const Case cases[] = {
        {"a delete under a modify", "4\n", modify_prompt(), gbk("陈小红\n") + typed,
         menu_with(3) + modify_prompt() + modify_asked(3) + open_failed_line(), "5\n" + gbk("张三") + "\n",
         menu_with(3) + delete_prompt() + deleted_line(), book({record(1, wang), record(2, chen)})},
        {"an add under a delete", "5\n", delete_prompt(), gbk("王小明\n"), menu_with(3) + delete_prompt() + open_failed_line(),
         "2\n4 1\n" + entry_line(li), add_start(3) + entry_prompt() + added_line(),
         support::seed_book() + record(4, li)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const support::TempDir base("phonebook-hostile");
        support::ProcessResult second;
        support::ProcessOptions first;
        first.dir = base.path();
        first.input = c.first_input;
        first.steps = {{c.first_waits,
                        [&](const fs::path& dir) {
                            support::ProcessOptions options;
                            options.dir = dir;
                            options.input = c.second_input;
                            second = support::run_process(options);
                        },
                        c.first_rest}};
        const support::ProcessResult r = support::run_process(first);
        EXPECT_EQ(utf8(second.out), utf8(c.second_out + support::continue_prompt()));
        EXPECT_EQ(utf8(r.out), utf8(c.first_out + support::continue_prompt()));
        EXPECT_EQ(utf8(r.file.value_or("")), utf8(c.book));
        EXPECT_EQ(support::names_in(base.path()), std::set<std::string>{"a.txt"});
    }
}

TEST(HostileTwoPrograms, AnAddDuringARewriteIsKept)
{
    const std::string adding_input = "2\n4 1\n" + entry_line(li);
    const support::TempDir base("phonebook-hostile");
    // Which call of openat opens the book for the append: the last that
    // names it in an add on its own.
    int append_open = 0;
    {
        const fs::path trace = base.path() / "trace-alone";
        const std::optional<std::vector<std::string>> tracing = support::traced("openat", trace);
        if (!tracing) {
            GTEST_SKIP() << "strace is not installed";
        }
        support::ProcessOptions alone;
        alone.wrapper = *tracing;
        alone.env = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under a tracer
        alone.input = adding_input;
        ASSERT_EQ(support::run_process(alone).exit_status, 0);
        int n = 0;
        for (const support::Call& call : support::calls_in(support::read_file(trace).value_or(""))) {
            ++n;
            if (call.text.find("\"a.txt\"") != std::string::npos) {
                append_open = n;
            }
        }
        ASSERT_GT(append_open, 0) << "no openat of a.txt in the trace";
    }
    // The add stops just after it has opened the book for its record, before
    // it locks it; meanwhile a delete starts (replacing the book with the
    // seeds) and rewrites it; then the add goes on, on the file it opened.
    const fs::path dir = base.path() / "book";
    fs::create_directory(dir);
    const fs::path trace = base.path() / "trace";
    support::ProcessOptions adding;
    adding.dir = dir;
    adding.wrapper = *support::stopped_after("openat", append_open, trace);
    adding.env = {"ASAN_OPTIONS=detect_leaks=0"};
    adding.input = adding_input;
    std::future<support::ProcessResult> add = std::async(std::launch::async, [&] { return support::run_process(adding); });
    const std::optional<pid_t> stopped = support::stopped_in(trace);
    ASSERT_TRUE(stopped) << "the add never stopped at its append";
    support::ProcessOptions deleting;
    deleting.dir = dir;
    deleting.input = "5\n" + gbk("王小明") + "\n";
    const support::ProcessResult del = support::run_process(deleting);
    ::kill(*stopped, SIGCONT);
    const support::ProcessResult added = add.get();
    EXPECT_EQ(utf8(del.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + support::continue_prompt()));
    // The record follows the delete's book: the add found the book it had
    // opened replaced and took the new one.
    EXPECT_EQ(utf8(added.out), utf8(add_start(3) + entry_prompt() + added_line() + support::continue_prompt()));
    EXPECT_EQ(utf8(added.file.value_or("")), utf8(book({record(1, zhang), record(2, chen), record(4, li)})));
    EXPECT_EQ(support::names_in(dir), std::set<std::string>{"a.txt"}) << names_text(support::names_in(dir));
}

TEST(HostileTwoPrograms, AStartDuringARewriteLeavesItsNewFileAlone)
{
    const support::TempDir base("phonebook-hostile");
    const fs::path dir = base.path() / "book";
    fs::create_directory(dir);
    const fs::path trace = base.path() / "trace";
    // The delete stops with its new file written and synced, before the
    // rename: its start in a new directory syncs nothing.
    const std::optional<std::vector<std::string>> stopping = support::stopped_after("fsync,fdatasync", 1, trace);
    if (!stopping) {
        GTEST_SKIP() << "strace is not installed";
    }
    support::ProcessOptions deleting;
    deleting.dir = dir;
    deleting.wrapper = *stopping;
    deleting.env = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under a tracer
    deleting.input = "5\n" + gbk("王小明") + "\n";
    std::future<support::ProcessResult> del = std::async(std::launch::async, [&] { return support::run_process(deleting); });
    const std::optional<pid_t> stopped = support::stopped_in(trace);
    ASSERT_TRUE(stopped) << "the delete never stopped at its sync";
    // Another program starts meanwhile: the book is locked, so its start
    // fails after its wait, and the new file stays. Then the delete goes on,
    // and the other program's view finds its book.
    std::set<std::string> while_stopped;
    support::ProcessResult deleted;
    support::ProcessOptions starting;
    starting.dir = dir;
    starting.steps = {{support::menu_screen(),
                       [&](const fs::path& d) {
                           while_stopped = support::names_in(d);
                           ::kill(*stopped, SIGCONT);
                           deleted = del.get();
                       },
                       "1\nB\n"}};
    const support::ProcessResult start = support::run_process(starting);
    EXPECT_EQ(while_stopped, (std::set<std::string>{"a.txt", "a.txt.rewrite-000000"}));
    EXPECT_EQ(utf8(deleted.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + support::continue_prompt()));
    EXPECT_EQ(utf8(start.out), utf8(open_failed_line() + menu_with(2) + support::view_question() + record(2, chen) +
                                    support::continue_prompt()));
    EXPECT_EQ(start.file, support::seeds_without_wang());
    EXPECT_EQ(support::names_in(dir), std::set<std::string>{"a.txt"}) << names_text(support::names_in(dir));
}

TEST(HostileTwoPrograms, AddsInTurnKeepBothRecords)
{
    const support::TempDir base("phonebook-hostile");
    std::promise<void> second_waits;
    std::promise<void> first_added;
    std::future<support::ProcessResult> second;
    support::ProcessOptions first;
    first.dir = base.path();
    first.input = "2\n4 1\n";
    first.steps = {
        {entry_prompt(),
         [&](const fs::path& dir) {
             second = std::async(std::launch::async, [&, dir] {
                 support::ProcessOptions options;
                 options.dir = dir;
                 options.input = "2\n5 1\n";
                 options.steps = {{entry_prompt(),
                                   [&](const fs::path&) {
                                       second_waits.set_value();
                                       first_added.get_future().wait_for(std::chrono::seconds(10));
                                   },
                                   entry_line(zhao)}};
                 return support::run_process(options);
             });
             second_waits.get_future().wait_for(std::chrono::seconds(10));
         },
         entry_line(li)},
        {added_line(), [&](const fs::path&) { first_added.set_value(); }, ""},
    };
    const support::ProcessResult r = support::run_process(first);
    const support::ProcessResult s = second.get();
    const std::string out = add_start(3) + entry_prompt() + added_line() + support::continue_prompt();
    EXPECT_EQ(utf8(r.out), utf8(out));
    EXPECT_EQ(utf8(s.out), utf8(out));
    EXPECT_EQ(utf8(s.file.value_or("")), utf8(support::seed_book() + record(4, li) + record(5, zhao)));
}

// ---- a real file that cannot be found ----------------------------------------------------

TEST(HostileRewrite, ABookBehindAChainLongerThanAPathIsStillFoundAndReplaced)
{
    const support::TempDir base("phonebook-hostile");
    const TooDeepShelf shelf(base.path());
    support::ProcessOptions options;
    options.dir = base.path();
    options.input = "5\n" + gbk("王小明") + "\n";
    const support::ProcessResult r = support::run_process(options);
    EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + support::continue_prompt()));
    EXPECT_TRUE(fs::is_symlink(base.path() / "a.txt"));
    EXPECT_EQ(r.file, book({record(1, zhang), record(2, chen)}));  // through the symlinks
    EXPECT_EQ(support::names_in(base.path()), (std::set<std::string>{"a.txt", "s1", std::string(200, 'd')}));
}

}  // namespace
