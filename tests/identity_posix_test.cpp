// The book stays what it is, on the real executable: its owner, group and
// mode when another user changes it, its hard links, a start that is
// killed, files that only look like the program's leftovers, another
// user's symlink in a shared directory, and its line ends. (A directory
// its user may not write: rewrite_test.)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <future>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/expected.h"
#include "tests/support/meeting.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace support;

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};

// The replacement line of a modify of 陈小红, third in the seed book.
const std::string typed = record(3, {"陈小红", "13911119999", "chen.new@mail.com", "商务类"});

// Changes of the seed book.
const ChangeCase changes[] = {
    {"modify", "4\n" + gbk("陈小红") + "\n" + typed,
     menu_with(3) + modify_prompt() + modify_asked(3) + modified_line() + continue_prompt(),
     book({record(1, zhang), record(2, wang), typed})},
    {"delete", "5\n" + gbk("王小明") + "\n", menu_with(3) + delete_prompt() + deleted_line() + continue_prompt(),
     seeds_without_wang()},
};

// The same changes where the start could not seed the book, so that they
// find it as it was: the seed book and 李四 as the fourth record.
const ChangeCase unseeded_changes[] = {
    {"modify", changes[0].input,
     menu_with(4) + modify_prompt() + modify_asked(3) + modified_line() + continue_prompt(),
     book({record(1, zhang), record(2, wang), typed, record(4, li)})},
    {"delete", changes[1].input, menu_with(4) + delete_prompt() + deleted_line() + continue_prompt(),
     book({record(1, zhang), record(2, chen), record(3, li)})},
};

// A start and an add of 李四 as the fourth record.
const std::string add_input = "2\n4 1\n" + entry_line(li);
const std::string add_out = add_start(3) + entry_prompt() + added_line() + continue_prompt();

// ---- helpers ------------------------------------------------------------------

// Who a file belongs to and its permission bits, as lstat gives them.
struct Owner {
    unsigned uid = 0;
    unsigned gid = 0;
    unsigned mode = 0;
    friend bool operator==(const Owner&, const Owner&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Owner& o)
    {
        return out << o.uid << ":" << o.gid << " mode 0" << std::oct << o.mode << std::dec;
    }
};

std::optional<Owner> owner_of(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return Owner{st.st_uid, st.st_gid, st.st_mode & 07777U};
}

// Gives a file or directory that owner; false when that fails.
bool give(const fs::path& path, const Owner& o)
{
    return ::lchown(path.c_str(), o.uid, o.gid) == 0 && (fs::is_symlink(path) || ::chmod(path.c_str(), o.mode) == 0);
}

// Every line end of a book written as CRLF.
std::string crlf(const std::string& lf_text)
{
    std::string text;
    for (const char c : lf_text) {
        if (c == '\n') {
            text += '\r';
        }
        text += c;
    }
    return text;
}

// The program run as a user, in a directory of the test's own.
ProcessResult run_as(const std::vector<std::string>& wrapper, const fs::path& dir, const std::string& input)
{
    ProcessOptions options;
    options.dir = dir;
    options.wrapper = wrapper;
    options.input = input;
    options.timeout = std::chrono::seconds(15);
    return run_process(options);
}

// ---- the owner, group and mode -------------------------------------------------

TEST(IdentityOwner, AnotherUsersChangeKeepsTheBooksOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to other users and running as them needs root";
    }
    // In a sticky directory the kernel refuses an open that may create
    // (the start's) of a plain file that neither the user nor the
    // directory's owner owns: from fs.protected_regular 1 when the
    // directory is world-writable, from 2 when it is group-writable. The
    // start then fails and keeps the book; the change still works on it.
    const std::optional<int> protected_regular = fs_setting("protected_regular");
    ASSERT_TRUE(protected_regular) << "/proc/sys/fs/protected_regular cannot be read";
    constexpr int never = 3;  // past every value the setting takes
    struct Case {
        const char* label;
        Owner dir;
        Owner book;
        unsigned runner;
        int refused_from;  // the least fs.protected_regular that refuses the runner's start
        std::vector<unsigned> runner_groups;
    };
    const Case cases[] = {
        {"a group member in a group-shared directory", {1002, 2000, 0775}, {1002, 2000, 0664}, 1001, never, {2000}},
        {"root in nobody's directory", {nobody, nobody, 0755}, {nobody, nobody, 0644}, 0, never, {}},
        {"another user, a 0666 book in a sticky directory", {0, 0, 01777}, {nobody, nobody, 0666}, 1001, 1, {}},
        {"a group member in a sticky group-shared directory", {0, 2000, 01775}, {1002, 2000, 0664}, 1001, 2, {2000}},
    };
    for (const Case& c : cases) {
        const bool refused = *protected_regular >= c.refused_from;
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            const ChangeCase& change = refused ? unseeded_changes[i] : changes[i];
            SCOPED_TRACE(std::string(c.label) + ", " + change.label + ", protected_regular " +
                         std::to_string(*protected_regular));
            const TempDir base("phonebook-identity");
            const fs::path& dir = base.path();
            const fs::path file = dir / "a.txt";
            write_file(file, seed_book() + record(4, li));
            ASSERT_TRUE(give(file, c.book));
            ASSERT_TRUE(give(dir, c.dir));
            const std::optional<std::vector<std::string>> runner = as_user(c.runner, c.runner_groups);
            const std::optional<std::vector<std::string>> owner = as_user(c.book.uid);
            ASSERT_TRUE(runner && owner) << "setpriv is not installed";

            // The runner's start seeds the book (or is refused and keeps
            // it), then the change rewrites it.
            const ProcessResult changed = run_as(*runner, dir, change.input);
            EXPECT_EQ(utf8(changed.out), utf8((refused ? open_failed_line() : "") + change.out));
            EXPECT_EQ(utf8(changed.file.value_or("<no a.txt>")), utf8(change.book));
            EXPECT_EQ(owner_of(file), c.book);
            EXPECT_EQ(changed.left, std::set<std::string>{"a.txt"});

            // The owner can still use it.
            const ProcessResult added = run_as(*owner, dir, add_input);
            EXPECT_EQ(utf8(added.out), utf8(add_out));
            EXPECT_EQ(utf8(added.file.value_or("<no a.txt>")), utf8(seed_book() + record(4, li)));
            EXPECT_EQ(owner_of(file), c.book);
            EXPECT_EQ(added.left, std::set<std::string>{"a.txt"});
        }
    }
}

// ---- hard links ----------------------------------------------------------------

TEST(IdentityLinks, AHardLinkStaysOneBookAfterAChange)
{
    for (const ChangeCase& change : changes) {
        SCOPED_TRACE(change.label);
        const TempDir base("phonebook-identity");
        const fs::path file = base.path() / "a.txt";
        const fs::path second = base.path() / "second-name.txt";
        write_file(file, seed_book() + record(4, li));
        fs::create_hard_link(file, second);
        const ProcessResult r = run_as({}, base.path(), change.input);
        EXPECT_EQ(utf8(r.out), utf8(change.out));
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(change.book));
        EXPECT_EQ(utf8(read_file(second).value_or("<no second name>")), utf8(change.book));
        struct stat a {};
        struct stat b {};
        ASSERT_EQ(::stat(file.c_str(), &a), 0);
        ASSERT_EQ(::stat(second.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(a.st_nlink, 2U);
        EXPECT_EQ(r.left, (std::set<std::string>{"a.txt", "second-name.txt"}));
    }
}

// ---- a start that is killed ---------------------------------------------------------

TEST(IdentityCrash, AStartKilledAtAnyCallLeavesTheOldBookTheSeedBookOrTheSeedOverTheOld)
{
    const std::optional<std::string> strace = find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    // Longer than the seed book and unlike it from the first record on, so
    // that a kill between the start's write and its cut shows: the seed
    // book followed by the old book's bytes past it.
    const std::string old_book = book({record(1, li), record(2, wang_too), record(3, chen), record(4, zhang)});
    const std::string seed_over_old = seed_book() + old_book.substr(seed_book().size());
    // The program under strace, started on the old book in a directory of
    // the test's own; the sanitizer build's leak check cannot work under a
    // tracer and would fail every run at its exit.
    const auto traced_by = [&](const fs::path& dir, std::vector<std::string> strace_options) {
        write_file(dir / "a.txt", old_book);
        ProcessOptions options;
        options.dir = dir;
        options.input = "6\n";
        options.timeout = std::chrono::seconds(15);
        options.env = {"ASAN_OPTIONS=detect_leaks=0"};
        options.wrapper = {*strace, "-f", "-qq"};
        options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
        return run_process(options);
    };
    std::vector<Call> calls;
    {
        const TempDir base("phonebook-identity");
        fs::create_directory(base.path() / "book");
        const ProcessResult traced = traced_by(base.path() / "book", {"-o", wrapper_output_path});
        if (traced.exit_status != 0 || !traced.wrapper_output) {
            GTEST_SKIP() << "strace cannot trace here (exit status " << traced.exit_status << ")";
        }
        ASSERT_EQ(traced.file, seed_book());
        calls = calls_in(*traced.wrapper_output);
    }
    // The start's calls that can touch the book: from the first that names
    // it up to the first write of the menu. Each is named by its name and its count among the calls
    // of that name, as `when=` counts. getrandom is left out: how often the
    // C library asks for random bits varies from run to run.
    std::vector<std::pair<std::string, int>> kill_points;
    std::map<std::string, int> seen;
    bool touching = false;
    for (const Call& call : calls) {
        const int n = ++seen[call.name];
        if (call.name == "write" && call.text.starts_with("write(1,")) {
            break;
        }
        touching = touching || call.text.find("\"a.txt") != std::string::npos;
        if (touching && call.name != "getrandom") {
            kill_points.emplace_back(call.name, n);
        }
    }
    ASSERT_FALSE(kill_points.empty()) << "no call of the start names a.txt";

    std::set<std::string> seen_books;
    for (const auto& [name, n] : kill_points) {
        SCOPED_TRACE(name + " call " + std::to_string(n));
        const TempDir base("phonebook-identity");
        const fs::path dir = base.path() / "book";
        fs::create_directory(dir);
        const ProcessResult f =
            traced_by(dir, {"-o", "/dev/null", "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(n)});
        ASSERT_FALSE(f.timed_out);
        EXPECT_EQ(f.signal, SIGKILL) << "the program was not killed at that call";
        const std::string left = f.file.value_or("<no a.txt>");
        EXPECT_TRUE(left == old_book || left == seed_book() || left == seed_over_old) << utf8(left);
        seen_books.insert(left);
        // The start writes the book in place: no other file, and the next
        // start makes the seed book of whatever is left.
        EXPECT_EQ(f.left, std::set<std::string>{"a.txt"});
        const ProcessResult next = run_as({}, dir, "6\n");
        EXPECT_EQ(next.file, seed_book());
        EXPECT_EQ(next.left, std::set<std::string>{"a.txt"});
    }
    EXPECT_EQ(seen_books, (std::set<std::string>{old_book, seed_book(), seed_over_old}));
}

// ---- names like the program's leftovers -----------------------------------------------

TEST(IdentityLeftovers, OnlyTheProgramsOwnLeftoversAreRemoved)
{
    struct Left {
        const char* name;
        std::string bytes;
        bool removed;
        unsigned owner;  // a uid
        const char* second_name = nullptr;  // a hard link to it
    };
    const unsigned me = ::geteuid();
    std::vector<Left> files = {
        // Not the program's name form: letters, or a count of another length.
        {"a.txt.rewrite-backup", "the user's own copy\n", false, me},
        {"a.txt.rewrite-MyCopy", seed_book(), false, me},
        {"a.txt.rewrite-0000001", seed_book(), false, me},
        {"a.txt.rewrite-00001", seed_book(), false, me},
        // The form, but not what the program leaves.
        {"a.txt.rewrite-000004", "other bytes\n", false, me},
        {"a.txt.rewrite-000005", seed_book(), false, me, "kept.txt"},
        // What killed rewrites leave.
        {"a.txt.rewrite-000000", "", true, me},
        {"a.txt.rewrite-000001", seed_book(), true, me},
        {"a.txt.rewrite-000063", banner_line().substr(0, 20), true, me},
    };
    if (me == 0) {
        files.push_back({"a.txt.rewrite-000002", seed_book(), false, nobody});
    } else {
        std::cout << "left out: another user's file of the exact name (giving a file away needs root)\n";
    }
    const TempDir base("phonebook-identity");
    for (const Left& l : files) {
        write_file(base.path() / l.name, l.bytes);
        make_old(base.path() / l.name);
        ASSERT_EQ(::chown((base.path() / l.name).c_str(), l.owner, static_cast<gid_t>(-1)), 0);
        if (l.second_name != nullptr) {
            fs::create_hard_link(base.path() / l.name, base.path() / l.second_name);
        }
    }
    // The user's files survive the start and the rewrite of a delete.
    std::set<std::string> after_start;
    ProcessOptions options;
    options.dir = base.path();
    options.timeout = std::chrono::seconds(15);
    options.steps = {{menu_screen(), [&](const fs::path& dir) { after_start = names_in(dir); },
                      "5\n" + gbk("王小明") + "\n"}};
    const ProcessResult r = run_process(options);
    EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + continue_prompt()));
    EXPECT_EQ(r.file, seeds_without_wang());
    std::set<std::string> kept = {"a.txt", "kept.txt"};
    for (const Left& l : files) {
        if (!l.removed) {
            kept.insert(l.name);
            EXPECT_EQ(utf8(read_file(base.path() / l.name).value_or("<gone>")), utf8(l.bytes)) << l.name;
        }
    }
    EXPECT_EQ(after_start, kept);
    EXPECT_EQ(r.left, kept);
}

// ---- another user's symlink in a shared directory ------------------------------------

TEST(IdentitySymlink, TheBookIsFollowedExactlyAsTheKernelFollowsIt)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "symlinks of other users need root";
    }
    constexpr unsigned dir_owner = 1003;
    struct Case {
        const char* label;
        unsigned link_owner;
        bool through_directory;  // the other user's link is a directory in the path, not the book's name
    };
    const Case cases[] = {
        {"another user's", nobody, false},
        {"root's own", 0, false},
        {"the directory owner's", dir_owner, false},
        {"another user's, in the middle of root's own", nobody, true},
    };
    const std::string roots_bytes = "root's own notes\n";
    // The machine's own setting, only read: with 1, a link in a sticky
    // world-writable directory is followed only for its owner or where the
    // directory's owner owns it.
    const std::optional<int> protected_symlinks = fs_setting("protected_symlinks");
    ASSERT_TRUE(protected_symlinks) << "/proc/sys/fs/protected_symlinks cannot be read";
    const bool rule = *protected_symlinks != 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ", protected_symlinks " + std::to_string(*protected_symlinks));
        const TempDir base("phonebook-identity");
        const fs::path target = base.path() / "roots-file";
        const fs::path shared = base.path() / "shared";
        write_file(target, roots_bytes);
        fs::create_directory(shared);
        ASSERT_TRUE(give(shared, {dir_owner, dir_owner, 01777}));
        std::set<std::string> in_shared = {"a.txt"};
        if (c.through_directory) {
            // a.txt -> shared/base/roots-file, where shared/base is the other user's.
            fs::create_directory_symlink(base.path(), shared / "base");
            ASSERT_TRUE(give(shared / "base", {c.link_owner, c.link_owner, 0}));
            fs::create_symlink(shared / "base" / "roots-file", shared / "a.txt");
            in_shared.insert("base");
        } else {
            fs::create_symlink(target, shared / "a.txt");
            ASSERT_TRUE(give(shared / "a.txt", {c.link_owner, c.link_owner, 0}));
        }
        // The program follows exactly what the kernel follows for it.
        const int probe = ::open((shared / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
        const bool followed = probe >= 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (!c.through_directory) {
            EXPECT_EQ(followed, !rule || c.link_owner == 0 || c.link_owner == dir_owner);
        }

        const ProcessResult r = run_as({}, shared, add_input);
        EXPECT_EQ(r.exit_status, 0);
        if (followed) {
            EXPECT_EQ(utf8(r.out), utf8(add_out));
            EXPECT_EQ(utf8(read_file(target).value_or("<gone>")), utf8(seed_book() + record(4, li)));
        } else {
            // Every open of the book refuses it: the seeding, the load and the append.
            EXPECT_EQ(utf8(r.out), utf8(open_failed_line() + menu_screen() + open_failed_line() + "0" +
                                        add_asked(0) + entry_prompt() + open_failed_line() + continue_prompt()));
            EXPECT_EQ(read_file(target), roots_bytes);
        }
        EXPECT_TRUE(fs::is_symlink(shared / "a.txt"));
        EXPECT_EQ(r.left, in_shared);
        EXPECT_EQ(names_in(base.path()), (std::set<std::string>{"roots-file", "shared"}));
    }
}

// ---- line ends ------------------------------------------------------------------------

TEST(IdentityLineEnds, ACrlfBookGetsCrlfAfterEveryLineWritten)
{
    const std::vector<ChangeCase> crlf_changes = {
        changes[0],
        changes[1],
        {"add", add_input, add_out, seed_book() + record(4, li)},
    };
    for (const ChangeCase& change : crlf_changes) {
        SCOPED_TRACE(change.label);
        ProcessOptions options;
        options.timeout = std::chrono::seconds(15);
        // Put in place after the start's seeding, before the menu step's load.
        options.steps = {
            {menu_screen(), [](const fs::path& dir) { write_file(dir / "a.txt", crlf(seed_book())); }, change.input}};
        const ProcessResult r = run_process(options);
        EXPECT_EQ(utf8(r.out), utf8(change.out));
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(crlf(change.book)));
    }
}

// ---- users of different rights on one book at once -----------------------------------

// One user's run of modifies of one record, each to a value of its own.
struct Modifier {
    unsigned uid;
    fs::path dir;     // where the user reaches the book
    int number;       // the record the user changes
    Contact contact;  // and what it holds
};

// The record line a modify of `c` writes in its round: the phone number
// says which, the length stays.
std::string round_line(int number, const Contact& c, int round)
{
    std::string phone = c.phone.substr(0, 7);
    const std::string digits = std::to_string(1000 + round);
    phone += digits.substr(digits.size() - 4);
    return record(number, {c.name, phone, c.email, c.category});
}

TEST(SharedRights, EveryChangeReportedDoneIsInTheBook)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running as other users needs root";
    }
    constexpr unsigned alice = 1001;
    constexpr unsigned bob = 1002;
    constexpr unsigned carol = 1003;
    constexpr int rounds = 60;
    struct Case {
        const char* label;
        bool carol_too;  // a third user, through a hard link in a directory of her own
    };
    for (const Case c : {Case{"a reader of the directory and a user who may only search it", false},
                         Case{"and a user who reaches it through a hard link", true}}) {
        SCOPED_TRACE(c.label);
        const TempDir base("phonebook-shared-rights");
        const fs::path home = base.path() / "alice";
        const fs::path elsewhere = base.path() / "carol";
        fs::create_directory(home);
        fs::create_directory(elsewhere);
        ASSERT_TRUE(give(home, {alice, alice, 0711}));
        ASSERT_TRUE(give(elsewhere, {carol, carol, 0700}));
        // Bytes past the table: a line too long to be a record.
        const std::string past_table = std::string(5000, 'p') + "\n";
        const fs::path book_file = home / "a.txt";
        write_file(book_file, seed_book());
        ASSERT_TRUE(give(book_file, {alice, alice, 0666}));
        if (c.carol_too) {
            fs::create_hard_link(book_file, elsewhere / "a.txt");
        }
        std::vector<Modifier> users = {{alice, home, 1, zhang}, {bob, home, 2, wang}};
        if (c.carol_too) {
            users.push_back({carol, elsewhere, 3, chen});
        }

        // Every program starts (and seeds the book) before any changes it;
        // then the test's book, with bytes past its table, is written in
        // place. All rounds but the last run at once, and any of them may
        // fail; once every program has shown the end of those, the book is
        // read, and the last rounds run one program at a time, so each
        // user's last change is done on a machine however busy.
        const std::size_t n = users.size();
        Meeting started(static_cast<int>(n));
        Meeting written(static_cast<int>(n));
        Meeting together_done(static_cast<int>(n));
        std::once_flag write_once;
        std::string after_together;
        std::vector<std::promise<void>> last_done_by(n);
        std::vector<std::future<ProcessResult>> runs;
        for (std::size_t i = 0; i < n; ++i) {
            const Modifier& u = users[i];
            const auto round_input = [&u](int round) {
                return "4\n" + gbk(u.contact.name) + "\n" + round_line(u.number, u.contact, round);
            };
            std::string together;
            for (int round = 0; round + 1 < rounds; ++round) {
                together += round_input(round) + "0\n";
            }
            const std::optional<std::vector<std::string>> wrapper = as_user(u.uid);
            ASSERT_TRUE(wrapper) << "setpriv is not installed";
            ProcessOptions options;
            options.dir = u.dir;
            options.wrapper = *wrapper;
            options.timeout = std::chrono::seconds(90);
            options.read_book = false;
            options.steps = {{menu_screen(),
                              [&](const fs::path&) {
                                  EXPECT_TRUE(started.arrive_and_wait()) << "a program ended before the others started";
                                  std::call_once(write_once, [&] {
                                      std::ofstream out(book_file, std::ios::binary | std::ios::trunc);
                                      out << seed_book() << past_table;
                                  });
                                  EXPECT_TRUE(written.arrive_and_wait()) << "a program ended before the book was written";
                              },
                              together}};
            for (int round = 0; round + 2 < rounds; ++round) {
                options.steps.push_back({continue_prompt(), {}, ""});
            }
            options.steps.push_back({continue_prompt(),
                                     [&, i](const fs::path&) {
                                         EXPECT_TRUE(together_done.arrive_and_wait()) << "a program ended early";
                                         if (i == 0) {
                                             after_together = read_file(book_file).value_or("<no a.txt>");
                                         } else {
                                             EXPECT_EQ(last_done_by[i - 1].get_future().wait_for(std::chrono::seconds(60)),
                                                       std::future_status::ready)
                                                 << "the user before never made the last change";
                                         }
                                     },
                                     round_input(rounds - 1)});
            options.steps.push_back(
                {continue_prompt(), [&, i](const fs::path&) { last_done_by[i].set_value(); }, "6\n"});
            runs.push_back(std::async(std::launch::async, [options] { return run_process(options); }));
        }
        // What each user was told, round by round: the last of the rounds
        // run together reported done is what the book held for that user's
        // record after them (the test's row where none was), and the last
        // round run alone is done.
        std::vector<std::string> together_rows = {record(1, zhang), record(2, wang), record(3, chen)};
        std::vector<std::string> last_rows = together_rows;
        const std::string done = gbk("修改成功！");
        const std::string failed = gbk("打开文件失败");
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE("user " + std::to_string(users[i].uid));
            const ProcessResult r = runs[i].get();
            EXPECT_EQ(r.exit_status, 0);
            std::vector<bool> round_done;
            for (std::size_t at = 0;;) {
                const std::size_t d = r.out.find(done, at);
                const std::size_t f = r.out.find(failed, at);
                if (d == std::string::npos && f == std::string::npos) {
                    break;
                }
                round_done.push_back(d < f);
                at = std::min(d, f) + 1;
            }
            ASSERT_EQ(round_done.size(), static_cast<std::size_t>(rounds)) << "every round ends in one of the two messages";
            EXPECT_TRUE(round_done.back()) << "the round run alone failed";
            for (int round = rounds - 2; round >= 0; --round) {
                if (round_done[static_cast<std::size_t>(round)]) {
                    together_rows[i] = round_line(users[i].number, users[i].contact, round);
                    break;
                }
            }
            last_rows[i] = round_line(users[i].number, users[i].contact, rounds - 1);
        }
        EXPECT_EQ(utf8(after_together), utf8(book(together_rows) + past_table));
        EXPECT_EQ(utf8(read_file(book_file).value_or("<no a.txt>")), utf8(book(last_rows) + past_table));
        EXPECT_EQ(names_in(home), std::set<std::string>{"a.txt"});
    }
}

// ---- the new file of a rename --------------------------------------------------------

TEST(NewFile, IsNeverOpenToAnotherUser)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running as other users needs root";
    }
    constexpr unsigned owner = 1001;
    constexpr unsigned other = 1002;
    constexpr int rounds = 40;
    const TempDir base("phonebook-new-file");
    const fs::path& dir = base.path();
    ASSERT_TRUE(give(dir, {owner, owner, 0755}));
    write_file(dir / "a.txt", seed_book());
    ASSERT_TRUE(give(dir / "a.txt", {owner, owner, 0600}));
    std::string input;
    std::string out;
    for (int round = 0; round < rounds; ++round) {
        input += "4\n" + gbk("陈小红") + "\n" + round_line(3, chen, round) + "0\n";
        out += menu_with(3) + modify_prompt() + modify_asked(3) + modified_line() + continue_prompt();
    }
    // The other user tries the new file's name, for reading and for
    // writing, for as long as the owner's program runs.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t poller = ::fork();
    ASSERT_GE(poller, 0);
    if (poller == 0) {
        ::close(pipe_fds[0]);
        if (::setgid(other) != 0 || ::setuid(other) != 0) {
            ::_exit(2);
        }
        const std::string name = (dir / "a.txt.rewrite-000000").string();
        const char opened = 1;
        for (;;) {
            for (const int flags : {O_RDONLY, O_WRONLY}) {
                const int fd = ::open(name.c_str(), flags | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    if (::write(pipe_fds[1], &opened, 1) != 1) {
                        ::_exit(3);
                    }
                }
            }
        }
    }
    ::close(pipe_fds[1]);
    const std::optional<std::vector<std::string>> wrapper = as_user(owner);
    ASSERT_TRUE(wrapper) << "setpriv is not installed";
    ProcessOptions options;
    options.dir = dir;
    options.wrapper = *wrapper;
    options.input = input + "6\n";
    options.timeout = std::chrono::seconds(60);
    const ProcessResult r = run_process(options);
    ::kill(poller, SIGKILL);
    ::waitpid(poller, nullptr, 0);
    char opened = 0;
    const ssize_t n = ::read(pipe_fds[0], &opened, 1);
    ::close(pipe_fds[0]);
    EXPECT_EQ(n, 0) << "the other user opened the new file";
    EXPECT_EQ(utf8(r.out), utf8(out + menu_with(3)));
    EXPECT_EQ(owner_of(dir / "a.txt"), (Owner{owner, owner, 0600}));
}

// ---- access lists and extended attributes ------------------------------------------

// Every extended attribute of a file (its access lists among them), by name.
std::map<std::string, std::string> attributes_of(const fs::path& file)
{
    std::map<std::string, std::string> found;
    std::string names(4096, '\0');
    const ssize_t n = ::listxattr(file.c_str(), names.data(), names.size());
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n);) {
        const std::string name = names.substr(at, names.find('\0', at) - at);
        std::string value(4096, '\0');
        const ssize_t v = ::getxattr(file.c_str(), name.c_str(), value.data(), value.size());
        value.resize(v < 0 ? 0 : static_cast<std::size_t>(v));
        found[name] = value;
        at += name.size() + 1;
    }
    return found;
}

// Runs a command of the machine's, without a shell; false when it is
// missing or fails.
bool run_tool(const std::vector<std::string>& command)
{
    const std::optional<std::string> tool = find_program(command.front());
    if (!tool) {
        return false;
    }
    std::vector<std::string> args = command;
    args.front() = *tool;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv.front(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Attributes, AnAccessListAndAUserAttributeStayThroughStartModifyAndDelete)
{
    const ChangeCase start{"start", "6\n", menu_with(3), seed_book()};
    for (const bool linked : {false, true}) {
        for (const ChangeCase& change : {start, changes[0], changes[1]}) {
            SCOPED_TRACE(std::string(change.label) + (linked ? ", in place" : ", by rename"));
            const TempDir base("phonebook-attributes");
            const fs::path file = base.path() / "a.txt";
            write_file(file, seed_book());
            ::chmod(file.c_str(), 0640);
            // A named user may write; the group the mode lets read is denied by the mask.
            if (!run_tool({"setfacl", "-m", "u:1002:rw-,g::---,m::rw-", file.string()}) ||
                !run_tool({"setfattr", "-n", "user.note", "-v", "kept", file.string()})) {
                GTEST_SKIP() << "setfacl and setfattr (Debian's acl and attr) are needed, on a file system with both";
            }
            if (linked) {
                fs::create_hard_link(file, base.path() / "second-name.txt");
            }
            const std::map<std::string, std::string> before = attributes_of(file);
            const std::optional<Owner> owner_before = owner_of(file);
            ASSERT_EQ(before.count("system.posix_acl_access"), 1U);
            const ProcessResult r = run_as({}, base.path(), change.input);
            EXPECT_EQ(utf8(r.out), utf8(change.out));
            EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(change.book));
            EXPECT_EQ(attributes_of(file), before);
            EXPECT_EQ(owner_of(file), owner_before);
        }
    }
}

TEST(Attributes, ADirectorysDefaultAccessListOpensNoBookWider)
{
    const TempDir base("phonebook-attributes");
    const fs::path file = base.path() / "a.txt";
    if (!run_tool({"setfacl", "-d", "-m", "u:1002:rw-", base.path().string()})) {
        GTEST_SKIP() << "setfacl (Debian's acl) is needed, on a file system with access lists";
    }
    write_file(file, seed_book());
    ::chmod(file.c_str(), 0600);
    // A book written before the default list was set has none of its own.
    ASSERT_TRUE(run_tool({"setfacl", "-b", file.string()}));
    const ProcessResult r = run_as({}, base.path(), changes[0].input);
    EXPECT_EQ(utf8(r.out), utf8(changes[0].out));
    EXPECT_EQ(attributes_of(file).count("system.posix_acl_access"), 0U);
    EXPECT_EQ(owner_of(file)->mode, 0600U);
}

// ---- mounts and directories that refuse a rename or a removal -------------------------

TEST(RefusedRename, ABindMountedBookIsChangedInPlace)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a bind mount needs root";
    }
    for (const ChangeCase& change : changes) {
        SCOPED_TRACE(change.label);
        const TempDir base("phonebook-bind");
        const fs::path source = base.path() / "the-book";
        const fs::path dir = base.path() / "dir";
        fs::create_directory(dir);
        write_file(source, seed_book());
        write_file(dir / "a.txt", "");
        if (!run_tool({"mount", "--bind", source.string(), (dir / "a.txt").string()})) {
            GTEST_SKIP() << "bind mounts are not allowed here";
        }
        const ProcessResult r = run_as({}, dir, change.input);
        EXPECT_TRUE(run_tool({"umount", (dir / "a.txt").string()}));
        EXPECT_EQ(utf8(r.out), utf8(change.out));
        EXPECT_EQ(utf8(read_file(source).value_or("<gone>")), utf8(change.book));
        EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
    }
}

// chattr +a on a directory, taken off again when it goes.
class AppendOnly {
public:
    explicit AppendOnly(fs::path dir) : dir_(std::move(dir)) { set_ = run_tool({"chattr", "+a", dir_.string()}); }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    ~AppendOnly()
    {
        if (set_) {
            run_tool({"chattr", "-a", dir_.string()});
        }
    }
    bool set() const { return set_; }

private:
    fs::path dir_;
    bool set_ = false;
};

TEST(RefusedRename, AnAppendOnlyDirectoryGetsNoCopyOfTheBook)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chattr +a needs root";
    }
    const TempDir base("phonebook-append-only");
    write_file(base.path() / "a.txt", seed_book());
    const AppendOnly append_only(base.path());
    if (!append_only.set()) {
        GTEST_SKIP() << "the file system has no append-only directories";
    }
    for (int session = 0; session < 3; ++session) {
        for (const ChangeCase& change : changes) {
            SCOPED_TRACE(change.label);
            const ProcessResult r = run_as({}, base.path(), change.input);
            EXPECT_EQ(utf8(r.out), utf8(change.out));
            EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(change.book));
            EXPECT_EQ(r.left.size(), 1U) << "a.txt alone: no new file that could never be removed";
        }
    }
}

}  // namespace
