// The book written in place, on the real executable: a book with a second
// hard link, whose rewrite cannot rename a new file over it, killed at
// every system call of a change and failing at every write, sync and cut;
// a size limit, a full tmpfs and a full ext2 image on both paths; a sparse
// book; the table's bound and the line ends that a rewrite keeps; an edit
// that only the head comparison sees; and a book behind twenty symlinks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/layout.h"
#include "tests/support/exec_posix.h"
#include "tests/support/expected.h"
#include "tests/support/files.h"
#include "tests/support/machine.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace support;
using std::chrono::seconds;

const Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};

// The second name that keeps the rewrite from renaming a new file over the book.
constexpr const char* second_name = "second-name.txt";

// ---- books ----------------------------------------------------------------------

// A record line given another number: its number column written anew.
std::string numbered(const std::string& line, int number)
{
    std::string column = " " + std::to_string(number);
    column.resize(layout::number_width, ' ');
    return column + line.substr(layout::number_width);
}

// A book put in place: a table of records, then, past it, perhaps a hole
// and bytes after it.
struct Fixture {
    const char* label;
    std::vector<std::string> rows;
    std::uint64_t hole = 0;
    std::string past;  // after the hole

    std::string tail() const { return std::string(hole, '\0') + past; }
    bool has_tail() const { return hole > 0 || !past.empty(); }
};

// Four records, the second of them 王小明's, which every operation here
// changes or deletes.
const std::vector<std::string> four = {record(1, zhang), record(2, wang), record(3, chen), record(4, li)};

// Fourteen records, a full table.
std::vector<std::string> fourteen()
{
    std::vector<std::string> rows = four;
    for (int i = 5; i <= static_cast<int>(layout::max_records); ++i) {
        rows.push_back(record(i, "联系人" + std::to_string(i), "139000000" + std::to_string(10 + i),
                              "someone@mail.com", "个人类"));
    }
    return rows;
}

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

const Fixture plain_table{"a table alone", four, 0, ""};
// A hole is a run of NUL bytes without a line end: a line longer than
// layout::table_line_max, which ends the table.
const Fixture hole_past{"a hole past the table", four, mebibyte / 4, "the last line of the tail\n"};
// Ten bytes short of a page and of an ext2 block: a growing modify needs
// one more, which a full disk cannot give.
const Fixture page_less_ten{"a table ten bytes short of a page",
                            [] {
                                std::vector<std::string> rows = four;
                                const std::size_t room = 4096 - 10 - book(four).size();
                                rows.push_back(" 5       " + std::string(room - 10, 'x') + "\n");
                                return rows;
                            }(),
                            0, ""};
const Fixture past_fourteen{"a record past the fourteenth", fourteen(), 0,
                            record(15, "联系人15", "13900000025", "someone@mail.com", "个人类") + "a note\n"};

// Writes `head`, a hole of `hole` bytes and `past` over a.txt in `dir`
// (in place: its name stays on the same file) and gives it a second name
// unless `linked` is false.
void put_in_place(const fs::path& dir, const std::string& head, std::uint64_t hole, const std::string& past,
                  bool linked)
{
    const fs::path file = dir / "a.txt";
    write_file(file, head);
    if (hole > 0) {
        fs::resize_file(file, head.size() + hole);
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, past.data(), past.size()), static_cast<long>(past.size()));
    ::close(fd);
    if (linked) {
        fs::create_hard_link(file, dir / second_name);
    }
}

void put_in_place(const fs::path& dir, const Fixture& f, bool linked = true)
{
    put_in_place(dir, book(f.rows), f.hole, f.past, linked);
}

// The bytes the file has on disk.
std::uint64_t allocated(const fs::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// The record lines of a book as a load takes them: after the banner and
// the header, up to fourteen lines, ended early by a line longer than
// layout::table_line_max.
std::vector<std::string> table_of(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t n = 0; at < bytes.size() && n < layout::header_lines + layout::max_records; ++n) {
        const std::size_t feed = bytes.find('\n', at);
        const std::size_t end = feed == std::string::npos ? bytes.size() : feed + 1;
        if (end - at > layout::table_line_max) {
            break;
        }
        if (n >= layout::header_lines) {
            lines.push_back(bytes.substr(at, end - at));
        }
        at = end;
    }
    return lines;
}

// The table of a book and its size, readable in a failure's message.
std::string shown(const std::string& bytes)
{
    std::string text;
    for (const std::string& line : table_of(bytes)) {
        text += utf8(line);
    }
    return text + "(" + std::to_string(bytes.size()) + " bytes)";
}

// Every row of `rows` but the target is in the book's table, whatever its
// number now.
void expect_untouched_rows_kept(const std::string& bytes, const std::vector<std::string>& rows, std::size_t target)
{
    std::set<std::string> in_table;
    for (const std::string& line : table_of(bytes)) {
        in_table.insert(line.substr(std::min(line.size(), layout::number_width)));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i != target) {
            EXPECT_EQ(in_table.count(rows[i].substr(layout::number_width)), 1U) << "row " << i + 1 << " lost";
        }
    }
}

// ---- operations -------------------------------------------------------------------

// 王小明's row as a modify types it: as long as the old one, and longer.
const std::string wang_same = record(2, {"王小明", "13911118888", "wang.new@mail.com", "商务类"});
const std::string wang_longer = wang_same.substr(0, wang_same.size() - 1) + "   " + std::string(30, 'n') + "\n";

// A change of 王小明's row, the second.
struct Operation {
    const char* label;
    std::string input;   // after the menu
    std::string asked;   // what it shows after the menu's count, up to its result
    std::string done;    // its result when it is done
    std::optional<std::string> replacement;  // nullopt: a delete

    // The rows after it is done.
    std::vector<std::string> rows_after(const std::vector<std::string>& rows) const
    {
        std::vector<std::string> after = rows;
        if (replacement) {
            after[1] = *replacement;
            return after;
        }
        after.erase(after.begin() + 1);
        for (std::size_t i = 1; i < after.size(); ++i) {
            after[i] = numbered(after[i], static_cast<int>(i) + 1);
        }
        return after;
    }
};

const Operation same_length_modify{"a same-length modify", "4\n" + gbk("王小明") + "\n" + wang_same,
                                   modify_prompt() + modify_asked(2), modified_line(), wang_same};
const Operation growing_modify{"a growing modify", "4\n" + gbk("王小明") + "\n" + wang_longer,
                               modify_prompt() + modify_asked(2), modified_line(), wang_longer};
const Operation deletion{"a delete", "5\n" + gbk("王小明") + "\n", delete_prompt(), deleted_line(), std::nullopt};

// What an operation on a fixture leaves and says, in place (`linked`) or
// by rename.
struct Expected {
    std::string old_head;  // banner, header and table
    std::string new_head;
    bool done;  // undisturbed: in place only where no byte past the table would move
    std::string done_out;
    std::string failed_out;
};

Expected expected(const Fixture& f, const Operation& op, bool linked = true)
{
    std::string old_head = book(f.rows);
    std::string new_head = book(op.rows_after(f.rows));
    const bool done = !linked || !f.has_tail() || new_head.size() == old_head.size();
    const std::string start = menu_with(static_cast<int>(f.rows.size())) + op.asked;
    return {std::move(old_head), std::move(new_head), done, start + op.done + continue_prompt(),
            start + open_failed_line() + continue_prompt()};
}

// ---- runs under strace ----------------------------------------------------------------

// The program in `dir`, with the fixture put in place after the start's
// seeding and the operation typed at the menu, under strace with the given
// options; the sanitizer build's leak check cannot work under a tracer.
ProcessResult run_traced(const std::string& strace, const fs::path& dir, const Fixture& f, const Operation& op,
                         const std::vector<std::string>& strace_options)
{
    ProcessOptions options;
    options.dir = dir;
    options.timeout = seconds(15);
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    options.wrapper = {strace, "-f", "-qq"};
    options.wrapper.insert(options.wrapper.end(), strace_options.begin(), strace_options.end());
    options.steps = {{menu_screen(), [&f](const fs::path& d) { put_in_place(d, f); }, op.input}};
    return run_process(options);
}

// A system call of a run, as strace's when= counts it: its name and its
// count among the calls of that name.
struct Point {
    std::string name;
    int n;
    std::string text;
    bool on_book;  // made on the descriptor that the rewrite's open returned
};

// The calls of the operation: from the first after the menu that the
// start shows (the start's seeding is over, the fixture in place) up to
// the write of its result, the first after its rewrite's open of the book.
// getrandom is left out: how often the C library asks for random bits
// varies from run to run.
std::vector<Point> operation_calls(const std::vector<Call>& calls)
{
    const auto to_screen = [](const Call& c) { return c.name == "write" && c.text.starts_with("write(1,"); };
    std::size_t menu = calls.size();
    std::size_t rewrite = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (menu == calls.size() && to_screen(c)) {
            menu = i;
        }
        if (c.name == "openat" && c.text.find("\"a.txt\"") != std::string::npos &&
            c.text.find("O_RDWR") != std::string::npos) {
            rewrite = i;
        }
    }
    // Its result, "= 3" say, is the book's descriptor, the first argument
    // of every call on the book.
    const std::string opening = rewrite < calls.size() ? calls[rewrite].text : "";
    const std::string book_fd = opening.substr(opening.rfind(' ') + 1);
    std::vector<Point> points;
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        const int n = ++seen[c.name];
        if (i > rewrite && to_screen(c)) {
            break;
        }
        if (i > menu && c.name != "getrandom") {
            const bool on_book = i > rewrite && (c.text.starts_with(c.name + "(" + book_fd + ",") ||
                                                 c.text.starts_with(c.name + "(" + book_fd + ")"));
            points.push_back({c.name, n, c.text, on_book});
        }
    }
    return points;
}

// A fixture, an operation, and the calls it makes on a run that no
// fault stops.
struct Sweep {
    const Fixture& fixture;
    const Operation& op;
    Expected want;
    std::vector<Point> points;
    std::string old_book;  // the heads and the fixture's tail
    std::string new_book;
};

// strace and the sweeps of every operation on each fixture, in `out`; the
// test is skipped where strace is missing or cannot trace here.
struct Sweeps {
    std::string strace;
    std::vector<Sweep> all;
};

void sweep(const std::vector<const Fixture*>& fixtures, Sweeps& out)
{
    const std::optional<std::string> strace = find_program("strace");
    if (!strace) {
        GTEST_SKIP() << "strace is not installed";
    }
    out.strace = *strace;
    for (const Fixture* f : fixtures) {
        for (const Operation* op : {&same_length_modify, &growing_modify, &deletion}) {
            const TempDir base("phonebook-in-place");
            const fs::path dir = base.path() / "book";
            fs::create_directory(dir);
            const ProcessResult traced = run_traced(*strace, dir, *f, *op, {"-o", wrapper_output_path});
            if (traced.exit_status != 0 || !traced.wrapper_output) {
                GTEST_SKIP() << "strace cannot trace here (exit status " << traced.exit_status << ")";
            }
            const Expected want = expected(*f, *op);
            Sweep s{*f, *op, want, operation_calls(calls_in(*traced.wrapper_output)), want.old_head + f->tail(),
                    want.new_head + f->tail()};
            // Undisturbed, the rewrite is done where in place is allowed and
            // refused with the book whole elsewhere.
            const std::string label = std::string(f->label) + ", " + op->label;
            EXPECT_EQ(utf8(traced.out), utf8(want.done ? want.done_out : want.failed_out)) << label;
            EXPECT_EQ(traced.file, want.done ? s.new_book : s.old_book) << label;
            EXPECT_FALSE(s.points.empty()) << label;
            out.all.push_back(std::move(s));
        }
    }
}

// A run of a sweep's operation in a fresh directory with one fault
// injected (strace's inject=), and the book's allocation after it.
struct Faulted {
    ProcessResult r;
    std::uint64_t allocated;
};

Faulted run_with(const std::string& strace, const Sweep& s, const std::string& injection)
{
    const TempDir base("phonebook-in-place");
    const fs::path dir = base.path() / "book";
    fs::create_directory(dir);
    ProcessResult r = run_traced(strace, dir, s.fixture, s.op, {"-o", "/dev/null", "-e", "inject=" + injection});
    return {std::move(r), allocated(dir / "a.txt")};
}

// ---- a kill at every call -------------------------------------------------------------

// A kill at every call of each operation on the fixture: no untouched row
// lost, nothing past the table lost, a hole still a hole.
void expect_kills_lose_nothing(const Fixture& fixture)
{
    Sweeps sweeps;
    sweep({&fixture}, sweeps);
    if (::testing::Test::IsSkipped()) {
        return;
    }
    for (const Sweep& s : sweeps.all) {
        const std::string& old_book = s.old_book;
        const std::string& new_book = s.new_book;
        // A kill between the write of a shorter table and the cut leaves the
        // old table's last bytes after the new one.
        const std::string cut_short =
            new_book.size() < old_book.size() ? new_book + old_book.substr(new_book.size()) : new_book;
        for (const Point& p : s.points) {
            SCOPED_TRACE(std::string(s.fixture.label) + ", " + s.op.label + ", killed at " + p.text);
            const Faulted f = run_with(sweeps.strace, s, p.name + ":signal=KILL:when=" + std::to_string(p.n));
            ASSERT_FALSE(f.r.timed_out);
            EXPECT_EQ(f.r.signal, SIGKILL) << "the program was not killed at that call";
            const std::string file = f.r.file.value_or("<no a.txt>");
            expect_untouched_rows_kept(file, s.fixture.rows, 1);
            if (s.want.done) {
                EXPECT_TRUE(file == old_book || file == new_book || file == cut_short) << shown(file);
            } else {
                EXPECT_EQ(utf8(file), utf8(old_book));
            }
            if (s.fixture.hole > 0) {
                EXPECT_LT(f.allocated, s.fixture.hole / 4);
            }
            EXPECT_EQ(f.r.left, (std::set<std::string>{"a.txt", second_name}));
        }
    }
}

// One test a fixture, so that the sweeps can run side by side.
TEST(InPlaceCrash, AKillAtAnyCallOfAChangeOfATableAloneLosesNoUntouchedRow)
{
    expect_kills_lose_nothing(plain_table);
}

TEST(InPlaceCrash, AKillAtAnyCallOfAChangeWithAHolePastTheTableLosesNothingAndKeepsTheHole)
{
    expect_kills_lose_nothing(hole_past);
}

// ---- an error at every write, sync and cut -------------------------------------------------

// ENOSPC, EIO and EFBIG, each at every call of those names that the
// rewrite makes on the book, with a table alone and with a record past the
// fourteenth. An error up to the cut leaves the new head unsynced: the old
// one goes back and the change is refused. Past it, done only with the new
// book there, refused only with the old.
void expect_errors_answered_truly(const std::set<std::string>& names)
{
    Sweeps sweeps;
    sweep({&plain_table, &past_fourteen}, sweeps);
    if (::testing::Test::IsSkipped()) {
        return;
    }
    for (const Sweep& s : sweeps.all) {
        bool cut = false;
        for (const Point& p : s.points) {
            cut = cut || p.name == "ftruncate";
            // Not the sanitizer runtime's own writes.
            if (names.count(p.name) == 0 || !p.on_book) {
                continue;
            }
            for (const char* error : {"ENOSPC", "EIO", "EFBIG"}) {
                SCOPED_TRACE(std::string(s.fixture.label) + ", " + s.op.label + ", " + error + " at " + p.text);
                const Faulted f =
                    run_with(sweeps.strace, s, p.name + ":error=" + error + ":when=" + std::to_string(p.n));
                ASSERT_FALSE(f.r.timed_out);
                EXPECT_EQ(f.r.exit_status, 0);
                const std::string file = f.r.file.value_or("<no a.txt>");
                expect_untouched_rows_kept(file, s.fixture.rows, 1);
                if (cut && f.r.out == s.want.done_out) {
                    EXPECT_EQ(utf8(file), utf8(s.new_book));
                } else {
                    EXPECT_EQ(utf8(f.r.out), utf8(s.want.failed_out));
                    EXPECT_EQ(utf8(file), utf8(s.old_book));
                }
            }
        }
    }
}

TEST(InPlaceErrors, AnErrorAtAnyWriteOrSyncIsAnsweredTruly)
{
    expect_errors_answered_truly({"write", "pwrite64", "fsync", "fdatasync"});
}

TEST(InPlaceErrors, AnErrorAtTheCutIsAnsweredTruly)
{
    // A shorter table whose cut fails would leave the old last row after
    // it: the old head goes back.
    expect_errors_answered_truly({"ftruncate"});
}

// ---- no room --------------------------------------------------------------------------

// Runs a command and waits for it: its exit status, or -1.
int run_command(std::vector<std::string> command)
{
    std::vector<char*> argv = exec_pointers(command);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// An ext2 file system of 1 MiB in an image file, mounted at `at` while it
// lives: no fallocate, 1 KiB blocks, none reserved, and 128-byte inodes,
// whose times have whole seconds. Mounting needs root: mounted() says
// whether it worked.
class Ext2Image {
public:
    Ext2Image(const fs::path& image, const fs::path& at) : at_(at)
    {
        const std::optional<std::string> mkfs = find_program("mkfs.ext2");
        const std::optional<std::string> mount = find_program("mount");
        if (::geteuid() != 0 || !mkfs || !mount) {
            return;
        }
        fs::create_directories(at);
        write_file(image, "");
        fs::resize_file(image, mebibyte);
        mounted_ = run_command({*mkfs, "-q", "-F", "-b", "1024", "-m", "0", "-I", "128", image.string()}) == 0 &&
                   run_command({*mount, "-o", "loop", image.string(), at.string()}) == 0;
    }
    Ext2Image(const Ext2Image&) = delete;
    Ext2Image& operator=(const Ext2Image&) = delete;
    ~Ext2Image()
    {
        const std::optional<std::string> umount = find_program("umount");
        if (mounted_ && umount) {
            run_command({*umount, at_.string()});
        }
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Fills the file system that holds `dir` to its last block: fill_up's
// writes of a page leave the blocks that no whole page fits in.
void fill_to_the_last_block(const fs::path& dir)
{
    fill_up(dir / "filler");
    const int fd = ::open((dir / "filler-end").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string piece(512, 'f');
    while (fd >= 0 && ::write(fd, piece.data(), piece.size()) > 0) {
    }
    ::close(fd);
}

TEST(InPlaceNoRoom, AGrowingModifyWithoutRoomLeavesTheBookWholeOnBothPaths)
{
    struct Place {
        const char* label;
        long file_size_limit;
        bool tmpfs;
        bool ext2;
    };
    const Place places[] = {
        // The seed book fits; the fixture already does not.
        {"a file size limit below the book's size", static_cast<long>(book(page_less_ten.rows).size()) - 100, false,
         false},
        {"a full tmpfs", -1, true, false},
        {"a full ext2 image", -1, false, true},
    };
    const Expected want = expected(page_less_ten, growing_modify);
    for (const Place& place : places) {
        for (const bool linked : {true, false}) {
            SCOPED_TRACE(std::string(place.label) + (linked ? ", in place" : ", by rename"));
            const TempDir base("phonebook-in-place");
            fs::path dir = base.path();
            std::optional<SmallTmpfs> tmpfs;
            std::optional<Ext2Image> ext2;
            if (place.tmpfs) {
                tmpfs.emplace(dir);
            } else if (place.ext2) {
                dir = base.path() / "mounted";
                ext2.emplace(base.path() / "image", dir);
            }
            if ((tmpfs && !tmpfs->mounted()) || (ext2 && !ext2->mounted())) {
                std::cout << "skipped: " << place.label << " cannot be mounted here (needs root, mkfs.ext2, loop)\n";
                continue;
            }
            const bool full = place.tmpfs || place.ext2;
            ProcessOptions options;
            options.dir = dir;
            options.timeout = seconds(15);
            options.file_size_limit = place.file_size_limit;
            options.steps = {{menu_screen(),
                              [&](const fs::path& d) {
                                  put_in_place(d, page_less_ten, linked);
                                  if (full) {
                                      fill_to_the_last_block(d);
                                  }
                              },
                              growing_modify.input}};
            const ProcessResult r = run_process(options);
            EXPECT_EQ(r.exit_status, 0);
            // No byte more fits, so it cannot be done: refused, the book whole.
            EXPECT_EQ(utf8(r.out), utf8(want.failed_out));
            EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(want.old_head));
            std::set<std::string> left = {"a.txt"};
            for (const auto& [name, there] : {std::pair{second_name, linked}, std::pair{"filler", full},
                                              std::pair{"filler-end", full},
                                              std::pair{"lost+found", place.ext2}}) {
                if (there) {
                    left.insert(name);
                }
            }
            EXPECT_EQ(r.left, left);
        }
    }
}

// ---- a sparse book ------------------------------------------------------------------------

// `size` bytes of the file at `offset`; fewer at its end.
std::string read_at(const fs::path& path, std::uint64_t offset, std::size_t size)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

TEST(InPlaceSparse, AHolePastTheTableStaysAHoleOnBothPaths)
{
    const std::string last_line = "the last line of the tail\n";
    const Fixture sparse{"a gibibyte's hole past the table", four, std::uint64_t{1} << 30, last_line};
    struct Case {
        const Operation& op;
        bool linked;
    };
    // In place only a head of the same length may be written there; the
    // rest is refused, the book whole. A rename copies the table's new
    // head and the rest as it is, the hole a hole.
    const Case cases[] = {{deletion, false}, {growing_modify, false}, {same_length_modify, true},
                          {deletion, true}, {growing_modify, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op.label) + (c.linked ? ", in place" : ", by rename"));
        const TempDir base("phonebook-in-place");
        const fs::path probe = base.path() / "probe";
        write_file(probe, "");
        fs::resize_file(probe, sparse.hole);
        if (allocated(probe) >= sparse.hole / 4) {
            GTEST_SKIP() << "the test directory's file system keeps no holes";
        }
        const fs::path dir = base.path() / "book";
        fs::create_directory(dir);
        ProcessOptions options;
        options.dir = dir;
        options.timeout = seconds(30);
        options.read_book = false;
        options.steps = {{menu_screen(), [&](const fs::path& d) { put_in_place(d, sparse, c.linked); }, c.op.input}};
        const ProcessResult r = run_process(options);
        const Expected want = expected(sparse, c.op, c.linked);
        EXPECT_EQ(utf8(r.out), utf8(want.done ? want.done_out : want.failed_out));
        const fs::path file = dir / "a.txt";
        const std::string& head = want.done ? want.new_head : want.old_head;
        std::error_code ec;
        EXPECT_EQ(fs::file_size(file, ec), head.size() + sparse.hole + last_line.size());
        EXPECT_EQ(utf8(read_at(file, 0, head.size() + 4096)), utf8(head + std::string(4096, '\0')));
        EXPECT_EQ(read_at(file, head.size() + sparse.hole - 4096, 4096 + last_line.size()),
                  std::string(4096, '\0') + last_line);
        EXPECT_LT(allocated(file), mebibyte);
    }
}

// ---- what a rewrite keeps --------------------------------------------------------------------

TEST(InPlaceBounds, ALineOfTheBoundsLengthIsARecordAndALongerOneEndsTheTable)
{
    // Its line feed included.
    const auto line_of = [](std::size_t length) { return " 2       " + std::string(length - 10, 'x') + "\n"; };
    const std::string at_bound = line_of(layout::table_line_max);
    const std::string past_bound = line_of(layout::table_line_max + 1);
    struct Case {
        const char* label;
        Fixture fixture;
        std::string out;
        std::string after;
    };
    // A delete of 张三, the first, in place: the table shrinks, which is
    // refused where anything lies past it.
    const std::string asked = delete_prompt();
    const Case cases[] = {
        {"a line of the bound's length", {"", {record(1, zhang), at_bound, record(3, wang)}, 0, ""},
         menu_with(3) + asked + deleted_line() + continue_prompt(), book({numbered(at_bound, 1), record(2, wang)})},
        {"a line a byte longer", {"", {record(1, zhang)}, 0, past_bound + record(3, wang)},
         menu_with(1) + asked + open_failed_line() + continue_prompt(),
         book({record(1, zhang)}) + past_bound + record(3, wang)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProcessOptions options;
        options.timeout = seconds(15);
        options.steps = {{menu_screen(), [&c](const fs::path& d) { put_in_place(d, c.fixture); },
                          "5\n" + gbk("张三") + "\n"}};
        const ProcessResult r = run_process(options);
        EXPECT_EQ(utf8(r.out), utf8(c.out));
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(c.after));
    }
}

TEST(InPlaceLineEnds, AnUntouchedLastLineWithoutAnEndGetsTheBooksLineEnd)
{
    const auto ended = [](const std::string& lf_text, std::string_view end) {
        std::string text;
        for (const char c : lf_text) {
            text += c == '\n' ? std::string(end) : std::string(1, c);
        }
        return text;
    };
    const std::string zhang_typed = record(1, {"张三", "13911110000", "zhangsan@mail.com", "商务类"});
    const std::string unended = record(3, chen).substr(0, layout::record_length - 1);
    for (const std::string_view end : {"\r\n", "\n"}) {
        SCOPED_TRACE(end.size() == 2 ? "CR LF" : "LF");
        const std::string before = ended(book({record(1, zhang), record(2, wang)}), end) + unended;
        ProcessOptions options;
        options.timeout = seconds(15);
        options.steps = {{menu_screen(), [&before](const fs::path& d) { put_in_place(d, before, 0, "", true); },
                          "4\n" + gbk("张三") + "\n" + zhang_typed}};
        const ProcessResult r = run_process(options);
        EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + modify_prompt() + modify_asked(1) + modified_line() +
                                    continue_prompt()));
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")),
                  utf8(ended(book({zhang_typed, record(2, wang), record(3, chen)}), end)));
    }
}

// ---- the change check ---------------------------------------------------------------------

// When a file last changed, as its stamp holds it.
std::optional<std::pair<timespec, timespec>> times_of(const fs::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return std::pair{st.st_mtim, st.st_ctim};
}

bool same_times(const std::optional<std::pair<timespec, timespec>>& a,
                const std::optional<std::pair<timespec, timespec>>& b)
{
    const auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a && b && same(a->first, b->first) && same(a->second, b->second);
}

TEST(InPlaceChangeCheck, AHandEditThatLeavesTheStampAsItWasIsKept)
{
    // On ext2 with whole seconds, an edit of the same size within the
    // second of the book's last change leaves its stamp as the load took it:
    // only the head tells it apart.
    const std::string edited_zhang = record(1, {"张三", "12300000007", "zhangsan@mail.com", "商务类"});
    const std::string edited = book({edited_zhang, record(2, wang), record(3, chen), record(4, li)});
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "in place" : "by rename");
        bool tried = false;
        // An edit that fell into the next second shows nothing: again.
        for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
            const TempDir base("phonebook-in-place");
            const fs::path dir = base.path() / "mounted";
            const Ext2Image image(base.path() / "image", dir);
            if (!image.mounted()) {
                GTEST_SKIP() << "an ext2 image cannot be mounted here (needs root, mkfs.ext2, loop)";
            }
            ProcessOptions options;
            options.dir = dir;
            options.timeout = seconds(15);
            options.steps = {
                {menu_screen(),
                 [&](const fs::path& d) {
                     // Just past the start of a second: the load and the
                     // prompt then have nearly all of it, however busy the
                     // machine, and the retries cover what is left.
                     const auto now = std::chrono::system_clock::now();
                     std::this_thread::sleep_until(std::chrono::ceil<seconds>(now) + std::chrono::milliseconds(5));
                     put_in_place(d, plain_table, linked);
                 },
                 "4\n"},
                {modify_prompt(),
                 [&](const fs::path& d) {
                     const auto before = times_of(d / "a.txt");
                     const int fd = ::open((d / "a.txt").c_str(), O_WRONLY | O_CLOEXEC);
                     const std::size_t last_digit = book({}).size() + layout::phone_offset + layout::phone_digits - 1;
                     const bool written = fd >= 0 && ::pwrite(fd, "7", 1, static_cast<off_t>(last_digit)) == 1;
                     ::close(fd);
                     ASSERT_TRUE(written);
                     tried = same_times(before, times_of(d / "a.txt"));
                 },
                 gbk("王小明") + "\n" + wang_same}};
            const ProcessResult r = run_process(options);
            if (tried) {
                EXPECT_EQ(utf8(r.out), utf8(expected(plain_table, same_length_modify).failed_out));
                EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(edited));
            }
        }
        EXPECT_TRUE(tried) << "no edit fell within the second of the book's change";
    }
}

// ---- symlinks -----------------------------------------------------------------------------

TEST(InPlaceSymlinks, ABookBehindTwentyLinksIsChangedOnBothPaths)
{
    // a.txt -> link-19 -> ... -> link-1 -> shelf/book.txt; the kernel
    // follows up to 40.
    constexpr int links = 20;
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked ? "in place" : "by rename");
        const TempDir base("phonebook-in-place");
        const fs::path& dir = base.path();
        fs::create_directory(dir / "shelf");
        write_file(dir / "shelf" / "book.txt", "");
        std::set<std::string> names = {"a.txt", "shelf"};
        std::string target = "shelf/book.txt";
        for (int i = 1; i < links; ++i) {
            const std::string name = "link-" + std::to_string(i);
            fs::create_symlink(target, dir / name);
            names.insert(name);
            target = name;
        }
        fs::create_symlink(target, dir / "a.txt");
        ProcessOptions options;
        options.dir = dir;
        options.timeout = seconds(15);
        options.steps = {{menu_screen(),
                          [&](const fs::path& d) {
                              if (linked) {
                                  fs::create_hard_link(d / "shelf" / "book.txt", d / "shelf" / second_name);
                              }
                          },
                          deletion.input}};
        const ProcessResult r = run_process(options);
        // The start seeds the book behind the links, the delete changes it.
        EXPECT_EQ(utf8(r.out), utf8(menu_with(3) + delete_prompt() + deleted_line() + continue_prompt()));
        EXPECT_EQ(utf8(read_file(dir / "shelf" / "book.txt").value_or("<gone>")), utf8(seeds_without_wang()));
        EXPECT_EQ(r.left, names);
        for (const std::string& name : names) {
            EXPECT_TRUE(name == "shelf" || fs::is_symlink(dir / name)) << name;
        }
        std::set<std::string> on_shelf = {"book.txt"};
        if (linked) {
            on_shelf.insert(second_name);
        }
        EXPECT_EQ(names_in(dir / "shelf"), on_shelf);
    }
}

}  // namespace
