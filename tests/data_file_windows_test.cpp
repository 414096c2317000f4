// The book's file calls on Windows: bytes kept exactly, the replace in
// place and no other file made or removed, the read-only attribute, another
// program's lock or handle waited for a bounded time, a full disk, and a
// directory with a Chinese name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/data_file.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wine_unix.h"

namespace {

namespace fs = std::filesystem;
using data_file::Access;
using clock = std::chrono::steady_clock;

constexpr const char* book = "a.txt";
const std::string first_line = "banner\n";
const std::string head = first_line + "header\n";
const std::string old_book = head + " 1 one\n 2 two\n";
const std::string new_book = head + " 1 two\n";
// As long as old_book: it can be written in place over a tail.
const std::string same_length_book = head + " 1 eno\n 2 owt\n";

// The whole file through read, in small reads.
std::optional<std::string> read_all(data_file::File& f)
{
    std::string bytes;
    std::array<char, 5> chunk{};
    for (;;) {
        const long n = f.read(chunk.data(), chunk.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// The same through a File of its own.
std::optional<std::string> read_all(std::optional<data_file::File> f)
{
    return f ? read_all(*f) : std::nullopt;
}

// Opens as the seeding does, does one change and lets go; false when the
// open or the change fails.
bool replaced(const char* path, const std::string& new_head, std::uint64_t keep_from)
{
    std::optional<data_file::File> f = data_file::open(path, Access::create);
    return f && f->replace(new_head, keep_from);
}

// The same as an add does.
bool appended(const char* path, const std::string& bytes)
{
    std::optional<data_file::File> f = data_file::open(path, Access::create);
    return f && f->append(bytes);
}

BY_HANDLE_FILE_INFORMATION info_of(const fs::path& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return info;
}

std::uint64_t id_of(const fs::path& path)
{
    const BY_HANDLE_FILE_INFORMATION info = info_of(path);
    return (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
}

// Bytes that show where each one came from: no block looks like another.
std::string numbered(std::size_t size)
{
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += std::to_string(i) + ",";
    }
    s.resize(size);
    return s;
}

// A scratch directory that is the working directory while the test runs.
class DataFileWindows : public ::testing::Test {
public:
    DataFileWindows() : old_(fs::current_path()), dir_("phonebook-win") { fs::current_path(dir_.path()); }
    DataFileWindows(const DataFileWindows&) = delete;
    DataFileWindows& operator=(const DataFileWindows&) = delete;
    ~DataFileWindows() override
    {
        SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_NORMAL);
        fs::current_path(old_);
    }

protected:
    const fs::path& dir() const { return dir_.path(); }

private:
    fs::path old_;
    support::TempDir dir_;
};

// Holds a file open the way an editor or a scanner may: sharing nothing,
// or letting others read it (and write it) but not replace it.
class Holder {
public:
    explicit Holder(const fs::path& path, DWORD share = 0)
        : h_(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { release(); }
    bool holding() const { return h_ != INVALID_HANDLE_VALUE; }
    void release()
    {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
            h_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE h_;
};

std::chrono::milliseconds since(clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
}

}  // namespace

TEST_F(DataFileWindows, BytesGoInAndOutUnchangedWithoutCarriageReturns)
{
    const std::string bytes = head + " 1 \xD5\xC5\xC8\xFD\n\r\n\x1A tail";
    ASSERT_TRUE(replaced(book, bytes, 0));
    EXPECT_EQ(support::read_file(book), bytes);
    {
        std::optional<data_file::File> f = data_file::open(book, Access::read);
        ASSERT_TRUE(f);
        EXPECT_EQ(read_all(*f), bytes);
        EXPECT_EQ(f->stamp().size, bytes.size());
    }
    ASSERT_TRUE(replaced(book, "x\n", data_file::nothing_kept));
    EXPECT_EQ(support::read_file(book), "x\n");  // nothing of the old kept
    EXPECT_EQ(support::names_in(dir()), std::set<std::string>{book});
}

TEST_F(DataFileWindows, AMissingBookIsMadeOnlyByACreate)
{
    EXPECT_FALSE(data_file::open(book, Access::read));
    EXPECT_FALSE(data_file::open(book, Access::change));
    EXPECT_TRUE(support::names_in(dir()).empty());
    std::optional<data_file::File> f = data_file::open(book, Access::create);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->stamp().size, 0U);
    EXPECT_EQ(read_all(*f), "");
    EXPECT_EQ(support::read_file(book), "");
}

TEST_F(DataFileWindows, AppendAddsAtTheEndAndCreatesAMissingBook)
{
    struct Case {
        const char* name;
        std::optional<std::string> before;
    };
    const Case cases[] = {{"missing", std::nullopt}, {"empty", ""}, {"a book", old_book}, {"unfinished line", head + " 1 o"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book);
        if (c.before) {
            support::write_file(book, *c.before);
        }
        ASSERT_TRUE(appended(book, "rec\n"));
        EXPECT_EQ(read_all(data_file::open(book, Access::read)), c.before.value_or("") + "rec\n");
        EXPECT_EQ(support::read_file(book), c.before.value_or("") + "rec\n");
    }
}

// Every save is in place: where the bytes past the table would move, the
// save is refused and the book left whole.
TEST_F(DataFileWindows, ReplaceWritesTheHeadInPlaceAndKeepsTheBytesFromKeepFrom)
{
    const std::string past = "past the table\n";
    const std::string before = old_book + past;
    struct Case {
        const char* name;
        std::string new_head;
        std::uint64_t keep_from;
        std::optional<std::string> after;  // nullopt: refused
    };
    const Case cases[] = {
        {"the tail kept behind a longer head", old_book + " 3 thr\n", old_book.size(), std::nullopt},
        {"the tail kept behind a shorter head", new_book, old_book.size(), std::nullopt},
        {"all kept", new_book, 0, std::nullopt},
        {"the tail kept behind a head of the old one's length", same_length_book, old_book.size(), same_length_book + past},
        {"none kept: at the end", new_book, before.size(), new_book},
        {"none kept: past the end", new_book, before.size() + 10, new_book},
        {"none kept: a longer book", before + past, data_file::nothing_kept, before + past},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::write_file(book, before);
        const std::uint64_t id_before = id_of(book);
        data_file::Stamp stamp;
        {
            std::optional<data_file::File> f = data_file::open(book, Access::change);
            ASSERT_TRUE(f);
            ASSERT_EQ(f->replace(c.new_head, c.keep_from), c.after.has_value());
            stamp = f->stamp();
        }
        const std::string after = c.after.value_or(before);
        std::optional<data_file::File> f = data_file::open(book, Access::read);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->stamp(), stamp);  // the File stood for the book as it is now
        EXPECT_EQ(read_all(*f), after);
        EXPECT_EQ(support::read_file(book), after);
        EXPECT_EQ(id_of(book), id_before);  // the same file, written in place
        EXPECT_EQ(support::names_in(dir()), std::set<std::string>{book});
    }
}

TEST_F(DataFileWindows, ABookWithASecondLinkIsWrittenInPlaceOnlyWhereNothingPastTheTableMoves)
{
    const std::string tail = numbered((std::size_t{3} << 20) + 123);
    struct Case {
        const char* name;
        std::string new_head;
        bool done;
    };
    const Case cases[] = {
        {"the head grows", old_book + numbered(70000) + "\n", false},
        {"the head shrinks", first_line, false},
        {"the head keeps its length", std::string(old_book.size(), 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book);
        fs::remove("other name");
        support::write_file(book, old_book + tail);
        ASSERT_NE(CreateHardLinkW(L"other name", L"a.txt", nullptr), 0);
        const std::uint64_t id_before = id_of(book);
        {
            std::optional<data_file::File> f = data_file::open(book, Access::change);
            ASSERT_TRUE(f);
            ASSERT_EQ(f->replace(c.new_head, old_book.size()), c.done);
        }
        const std::string expected = (c.done ? c.new_head : old_book) + tail;
        const std::optional<std::string> after = support::read_file(book);
        ASSERT_TRUE(after);
        EXPECT_TRUE(*after == expected) << "the bytes differ from " << std::distance(after->begin(),
            std::mismatch(after->begin(), after->end(), expected.begin(), expected.end()).first);
        EXPECT_TRUE(support::read_file("other name") == after);
        EXPECT_EQ(info_of(book).nNumberOfLinks, 2U);
        EXPECT_EQ(id_of(book), id_before);
        EXPECT_EQ(support::names_in(dir()), (std::set<std::string>{book, "other name"}));
    }
}

TEST_F(DataFileWindows, TheReadOnlyAttributeKeepsTheBookAsItIs)
{
    // Set before the open, as a user would before the start: a change
    // cannot even open it (seeding, the append and the rewrite alike).
    support::write_file(book, old_book);
    ASSERT_NE(SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_FALSE(data_file::open(book, Access::change));
    EXPECT_FALSE(replaced(book, new_book, data_file::nothing_kept));
    EXPECT_FALSE(appended(book, "rec\n"));
    EXPECT_EQ(read_all(data_file::open(book, Access::read)), old_book);

    // Set while a change holds the book open: its writes check again.
    ASSERT_NE(SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_NORMAL), 0);
    std::optional<data_file::File> f = data_file::open(book, Access::change);
    ASSERT_TRUE(f);
    ASSERT_NE(SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_READONLY), 0);
    EXPECT_FALSE(f->append("rec\n"));
    EXPECT_FALSE(f->replace(new_book, data_file::nothing_kept));
    EXPECT_EQ(support::read_file(book), old_book);
    EXPECT_EQ(support::names_in(dir()), std::set<std::string>{book});
    EXPECT_NE(GetFileAttributesW(L"a.txt") & FILE_ATTRIBUTE_READONLY, 0U);
}

TEST_F(DataFileWindows, AnotherProgramsLockIsWaitedForAboutWaitMsThenTheOpenFails)
{
    support::write_file(book, old_book);
    std::promise<void> locked;
    std::promise<void> done;
    std::thread other([&] {
        std::optional<data_file::File> f = data_file::open(book, Access::change);
        locked.set_value();
        done.get_future().wait();
    });
    locked.get_future().wait();
    // The lock holds no byte of content: another program still reads and
    // writes the book (a backup, an editor that does not know of it).
    // Windows keeps a locked range from other handles; Wine does not, so
    // only Windows can show a lock that covers the content.
    EXPECT_EQ(support::read_file(book), old_book);
    support::write_file(book, new_book);
    EXPECT_EQ(support::read_file(book), new_book);
    for (const Access access : {Access::read, Access::change}) {
        const clock::time_point start = clock::now();
        EXPECT_FALSE(data_file::open(book, access));
        EXPECT_GE(since(start).count(), data_file::wait_ms - 50);
        EXPECT_LT(since(start).count(), data_file::wait_ms + 500);
    }
    done.set_value();
    other.join();
    EXPECT_TRUE(data_file::open(book, Access::change));
}

TEST_F(DataFileWindows, ReadersShareTheLockAndAChangeWaitsForThemAll)
{
    support::write_file(book, old_book);
    std::optional<data_file::File> first = data_file::open(book, Access::read);
    ASSERT_TRUE(first);
    const clock::time_point start = clock::now();
    std::optional<data_file::File> second = data_file::open(book, Access::read);
    ASSERT_TRUE(second);
    EXPECT_LT(since(start).count(), data_file::wait_ms / 2);  // no wait for the first
    EXPECT_EQ(read_all(*second), old_book);
    first.reset();
    EXPECT_FALSE(data_file::open(book, Access::change));  // the second still reads
    second.reset();
    EXPECT_TRUE(data_file::open(book, Access::change));
}

TEST_F(DataFileWindows, ABookHeldOpenIsWaitedForAboutWaitMsThenLeftAlone)
{
    support::write_file(book, old_book);
    {
        Holder editor(book);
        ASSERT_TRUE(editor.holding());
        for (const Access access : {Access::read, Access::change}) {
            const clock::time_point start = clock::now();
            EXPECT_FALSE(data_file::open(book, access));
            EXPECT_GE(since(start).count(), data_file::wait_ms - 50);
            EXPECT_LT(since(start).count(), data_file::wait_ms + 500);
        }
    }
    {
        Holder reader(book, FILE_SHARE_READ);
        ASSERT_TRUE(reader.holding());
        EXPECT_EQ(read_all(data_file::open(book, Access::read)), old_book);
        EXPECT_FALSE(replaced(book, new_book, data_file::nothing_kept));
    }
    EXPECT_EQ(support::read_file(book), old_book);
    EXPECT_EQ(support::names_in(dir()), std::set<std::string>{book});

    {
        // It may be written, not renamed over: the book is written in place.
        Holder scanner(book, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(scanner.holding());
        EXPECT_TRUE(replaced(book, new_book, data_file::nothing_kept));
    }
    EXPECT_EQ(support::read_file(book), new_book);
    EXPECT_EQ(support::names_in(dir()), std::set<std::string>{book});

    Holder editor(book);
    ASSERT_TRUE(editor.holding());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        editor.release();
    });
    EXPECT_TRUE(replaced(book, old_book, data_file::nothing_kept));
    release.join();
    EXPECT_EQ(support::read_file(book), old_book);
}

// No save makes a new file, so a start has none to clean up: every file
// beside the book stays as it is, whatever its name.
TEST_F(DataFileWindows, NoStartOrSaveTouchesAFileBesideTheBook)
{
    support::write_file(book, old_book);
    const std::vector<std::pair<std::string, std::string>> beside = {
        {"a.txt.rewrite-000000", ""},
        {"a.txt.rewrite-000001", "ban"},
        {"a.txt.rewrite-424242", old_book},
        {"a.txt.rewrite-backup", old_book},
        {"a.txt.bak", ""},
    };
    for (const auto& [name, bytes] : beside) {
        support::write_file(name, bytes);
        support::make_old(name);  // as old as a leftover a start would remove
    }
    {
        std::optional<data_file::File> f = data_file::open(book, Access::change);
        ASSERT_TRUE(f);
        f->remove_leftovers(first_line);
        ASSERT_TRUE(f->replace(same_length_book, old_book.size()));
    }
    std::set<std::string> left = {book};
    for (const auto& [name, bytes] : beside) {
        left.insert(name);
        EXPECT_EQ(support::read_file(name), bytes);
    }
    EXPECT_EQ(support::names_in(dir()), left);
    EXPECT_EQ(support::read_file(book), same_length_book);
}

// Devices, no name at all, and a name no system could have (a GBK lead
// byte alone, or one with a trail byte GBK lacks) are no book, and nothing is
// made for them; a handle of nothing tells nothing.
TEST_F(DataFileWindows, DevicesAndNamesNoFileCanHaveAreNoBook)
{
    for (const char* name : {"NUL", "CON", "nul.txt", "", "a\x81", "\x81\x7F.txt"}) {
        SCOPED_TRACE(name);
        for (const Access access : {Access::read, Access::change, Access::create}) {
            EXPECT_FALSE(data_file::open(name, access));
        }
    }
    EXPECT_TRUE(support::names_in(dir()).empty());
    EXPECT_FALSE(file_system::Handle().info());
}

TEST_F(DataFileWindows, WorksInADirectoryWithAChineseName)
{
    const fs::path chinese = dir() / L"\u901A\u8BAF\u5F55";  // 通讯录
    ASSERT_TRUE(fs::create_directory(chinese));
    fs::current_path(chinese);
    ASSERT_TRUE(replaced(book, old_book, 0));
    ASSERT_TRUE(appended(book, " 3 three\n"));
    EXPECT_EQ(read_all(data_file::open(book, Access::read)), old_book + " 3 three\n");
    // A head of the old one's length: written by a rename or in place.
    ASSERT_TRUE(replaced(book, same_length_book, old_book.size()));
    fs::current_path(dir());
    EXPECT_EQ(support::read_file(chinese / book), same_length_book + " 3 three\n");
    EXPECT_EQ(support::names_in(chinese), std::set<std::string>{book});
}

// A disk that fills up: the tmpfs that the CTest fixture small_disk mounts
// (as root only; see cmake/WineTests.cmake), reached through drive Z:, of
// few blocks and few files. Emptied and made the working directory; false
// where there is none.
bool on_small_disk(const fs::path& disk)
{
    ULARGE_INTEGER total{};
    if (GetDiskFreeSpaceExW(disk.c_str(), nullptr, &total, nullptr) == 0 || total.QuadPart > (1U << 20)) {
        return false;
    }
    fs::current_path(disk);
    for (const fs::path& left : fs::directory_iterator(disk)) {
        fs::remove_all(left);
    }
    return true;
}

// Fills the disk's blocks with one file, "filler", but for `room` bytes.
void fill_blocks(std::uintmax_t room)
{
    {
        std::ofstream filler("filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    std::error_code ignored;
    fs::resize_file("filler", fs::file_size("filler") - room, ignored);
}

// The two ways a disk is full, each leaving the book `book` as it is: the
// names of the files it made, none where the disk did not fill so.
std::set<std::string> no_block_left()
{
    fill_blocks(0);
    if (appended(book, std::string(4096, 'x'))) {
        return {};
    }
    return {"filler"};
}

std::set<std::string> no_file_left()
{
    constexpr int most = 100000;
    std::set<std::string> made;
    for (int i = 0; i < most; ++i) {
        const std::string name = "empty" + std::to_string(i);
        const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return made;
        }
        CloseHandle(h);
        made.insert(name);
    }
    return {};
}

TEST_F(DataFileWindows, AFullDiskLeavesTheBookAndNoNewFile)
{
    const fs::path disk = PHONEBOOK_SMALL_DISK;
    if (!on_small_disk(disk)) {
        GTEST_SKIP() << "no small disk at " << disk.string() << ": mounting one needs root";
    }
    support::write_file(book, old_book);
    // Less room than the new book needs, but some.
    fill_blocks(4096);
    const std::string bigger = old_book + numbered(std::size_t{3} * 4096);
    // With the old book kept behind it (refused before a write), and with
    // nothing kept: the old head written back.
    for (const std::uint64_t keep_from : {std::uint64_t{0}, data_file::nothing_kept}) {
        SCOPED_TRACE(keep_from);
        EXPECT_FALSE(replaced(book, bigger, keep_from));
        EXPECT_EQ(support::read_file(book), old_book);
        EXPECT_EQ(support::names_in(disk), (std::set<std::string>{book, "filler"}));
    }
    EXPECT_FALSE(appended(book, bigger));
    EXPECT_EQ(support::read_file(book), old_book);
    EXPECT_EQ(support::names_in(disk), (std::set<std::string>{book, "filler"}));
    fs::current_path(dir());
    fs::remove(disk / "filler");
    fs::remove(disk / book);
}

// A save that fits in place needs no room on the disk and no new file: it
// is done with no block left, and with no file left to make.
TEST_F(DataFileWindows, ASaveInPlaceIsDoneOnAFullDisk)
{
    const fs::path disk = PHONEBOOK_SMALL_DISK;
    if (!on_small_disk(disk)) {
        GTEST_SKIP() << "no small disk at " << disk.string() << ": mounting one needs root";
    }
    struct Case {
        const char* name;
        std::set<std::string> (*fill)();
    };
    const Case cases[] = {{"no block left", no_block_left}, {"no file left", no_file_left}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::write_file(book, old_book);
        std::set<std::string> left = c.fill();
        ASSERT_FALSE(left.empty()) << "the disk did not fill";
        left.insert(book);
        // The head of the old one's length over the tail, then a shorter one.
        EXPECT_TRUE(replaced(book, same_length_book, old_book.size()));
        EXPECT_EQ(support::read_file(book), same_length_book);
        EXPECT_TRUE(replaced(book, new_book, data_file::nothing_kept));
        EXPECT_EQ(support::read_file(book), new_book);
        EXPECT_EQ(support::names_in(disk), left);
        for (const std::string& name : left) {
            fs::remove(name);
        }
    }
    fs::current_path(dir());
}

// The whole program on a book with the read-only attribute before it
// starts: the seeding, an add and a delete all say "打开文件失败", and the
// book keeps its bytes and its attribute.
TEST(ReadOnlyBookWindows, TheProgramLeavesItAsItIs)
{
    using support::record;
    const support::Contact li{"李四", "13911112222", "lisi0001@mail.com", "个人类"};
    const support::Contact zhao{"赵六", "13933334444", "zhaoliu1@mail.com", "商务类"};
    const std::string own = support::seed_book() + record(4, li);
    support::ProcessOptions options;
    options.setup = [&](const fs::path& dir) {
        support::write_file(dir / "a.txt", own);
        ASSERT_NE(SetFileAttributesW((dir / "a.txt").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    };
    options.input = "2\n5 1\n" + support::entry_line(zhao) + "0\n5\n" + support::gbk("王小明") + "\n";
    const support::ProcessResult r = support::run_process(options);
    const std::string again = support::continue_prompt();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(support::utf8(r.out), support::utf8(support::open_failed_line() + support::add_start(4) + support::entry_prompt() +
                                                  support::open_failed_line() + again + support::menu_with(4) +
                                                  support::delete_prompt() + support::open_failed_line() + again));
    EXPECT_EQ(r.file, own);
    EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
}

// Under Wine a book has a Unix mode too, which no access list a program
// sets can give back exactly: a start, a modify and a delete, each in
// place, all keep the mode the book had, and its group and others' rights.
TEST(BookModeWindows, EveryRewriteKeepsTheUnixModeUnderWine)
{
    if (!support::unix_path(fs::current_path())) {
        GTEST_SKIP() << "no Unix mode: this is no Wine";
    }
    const support::Contact chen_new{"陈小红", "13911112222", "chen.new@mail.com", "商务类"};
    struct Case {
        const char* name;
        std::string input;
        std::string changed;  // a part of the new book, to show that it was written
    };
    const Case cases[] = {
        {"the start", "6\n", support::seed_record(1)},
        {"a modify", "4\n" + support::gbk("陈小红") + "\n" + support::record(3, chen_new) + "x\n",
         support::record(3, chen_new)},
        {"a delete", "5\n" + support::gbk("张三") + "\nx\n", support::record(1, support::wang)},
    };
    for (const char* mode : {"600", "640", "604"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ", " + c.name);
            const support::TempDir dir("phonebook-mode");
            const std::optional<std::string> book_path = support::unix_path(dir.path() / "a.txt");
            ASSERT_TRUE(book_path);
            const std::string quoted = support::shell_quoted(*book_path);
            support::write_file(dir.path() / "a.txt", support::seed_book());
            ASSERT_TRUE(support::run_unix("chmod " + std::string(mode) + " " + quoted));
            support::ProcessOptions options;
            options.dir = dir.path();
            options.input = c.input;
            const support::ProcessResult r = support::run_process(options);
            ASSERT_TRUE(r.file);
            EXPECT_NE(r.file->find(c.changed), std::string::npos);
            EXPECT_EQ(support::run_unix("stat -c %a " + quoted), std::string(mode) + "\n");
            EXPECT_EQ(r.left, std::set<std::string>{"a.txt"});
        }
    }
}
