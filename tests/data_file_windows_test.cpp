// The book's file calls on Windows: bytes kept exactly, the crash-safe
// replace, what it refuses, and a directory with a Chinese name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/data_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* book = "a.txt";
const std::string head = "banner\nheader\n";
const std::string old_book = head + " 1 one\n 2 two\n";
const std::string new_book = head + " 1 two\n";

std::optional<std::string> contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch directory that is the working directory while the test runs.
class DataFileWindows : public ::testing::Test {
public:
    DataFileWindows() : old_(fs::current_path()), dir_("phonebook-win") { fs::current_path(dir_.path()); }
    DataFileWindows(const DataFileWindows&) = delete;
    DataFileWindows& operator=(const DataFileWindows&) = delete;
    ~DataFileWindows() override { fs::current_path(old_); }

protected:
    const fs::path& dir() const { return dir_.path(); }

private:
    fs::path old_;
    support::TempDir dir_;
};

// Holds a file open the way an editor or a scanner may: sharing nothing,
// or letting others read it but not replace it.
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

}  // namespace

TEST_F(DataFileWindows, BytesGoInAndOutUnchangedWithoutCarriageReturns)
{
    const std::string bytes = head + " 1 \xD5\xC5\xC8\xFD\n\r\n\x1A tail";
    ASSERT_TRUE(data_file::create(book, bytes));
    EXPECT_EQ(contents(book), bytes);
    EXPECT_EQ(data_file::read(book), bytes);

    ASSERT_TRUE(data_file::create(book, "x\n"));
    EXPECT_EQ(contents(book), "x\n");  // created anew, nothing of the old left
}

TEST_F(DataFileWindows, AppendWritesTheHeadOnlyWhereTheBookHasNone)
{
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, head + "rec\n"},
        {"empty", "", head + "rec\n"},
        {"ends with a line feed", old_book, old_book + "rec\n"},
        {"last line unfinished", head + " 1 one", head + " 1 one\nrec\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book);
        if (c.before) {
            put(book, *c.before);
        }
        EXPECT_TRUE(data_file::append(book, "rec\n", head));
        EXPECT_EQ(contents(book), c.after);
    }
}

TEST_F(DataFileWindows, ReplaceInstallsTheNewBookAndLeavesNoOtherFile)
{
    put(book, old_book);
    ASSERT_TRUE(data_file::replace(book, old_book, new_book));
    EXPECT_EQ(contents(book), new_book);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{book});
}

TEST_F(DataFileWindows, ReplaceRefusesAndKeepsTheBook)
{
    struct Case {
        const char* name;
        std::string as_loaded;
        bool read_only;
    };
    const std::vector<Case> cases = {
        {"read-only", old_book, true},
        {"changed on disk since it was loaded", head + " 1 one\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book);
        put(book, old_book);
        if (c.read_only) {
            ASSERT_NE(SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_READONLY), 0);
        }
        EXPECT_FALSE(data_file::replace(book, c.as_loaded, new_book));
        EXPECT_EQ(contents(book), old_book);
        EXPECT_EQ(names_in(dir()), std::vector<std::string>{book});
        EXPECT_EQ((GetFileAttributesW(L"a.txt") & FILE_ATTRIBUTE_READONLY) != 0, c.read_only);
        SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(DataFileWindows, ABookHeldOpenIsWaitedForBrieflyThenLeftAlone)
{
    put(book, old_book);
    {
        Holder editor(book);
        ASSERT_TRUE(editor.holding());
        EXPECT_FALSE(data_file::replace(book, old_book, new_book));
        EXPECT_FALSE(data_file::read(book).has_value());
    }
    EXPECT_EQ(contents(book), old_book);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{book});

    {
        Holder reader(book, FILE_SHARE_READ);
        ASSERT_TRUE(reader.holding());
        EXPECT_EQ(data_file::read(book), old_book);
        EXPECT_FALSE(data_file::replace(book, old_book, new_book));  // the move itself fails
    }
    EXPECT_EQ(contents(book), old_book);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{book});

    Holder scanner(book);
    ASSERT_TRUE(scanner.holding());
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        scanner.release();
    });
    EXPECT_TRUE(data_file::replace(book, old_book, new_book));
    done.join();
    EXPECT_EQ(contents(book), new_book);
}

TEST_F(DataFileWindows, StartUpRemovesOnlyANewFileACrashLeft)
{
    put(book, old_book);
    put("a.txt.rewrite-4242-0", "half a book");
    put("a.txt.bak", "the user's copy");
    fs::create_directory("a.txt.rewrite-dir");
    data_file::remove_stale_new_file(book);
    EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"a.txt", "a.txt.bak", "a.txt.rewrite-dir"}));
    EXPECT_EQ(contents(book), old_book);
}

TEST_F(DataFileWindows, DevicesAreNoBook)
{
    for (const char* device : {"NUL", "CON", "nul.txt"}) {
        SCOPED_TRACE(device);
        EXPECT_FALSE(data_file::read(device).has_value());
        EXPECT_FALSE(data_file::create(device, old_book));
        EXPECT_FALSE(data_file::append(device, "rec\n", head));
    }
}

TEST_F(DataFileWindows, WorksInADirectoryWithAChineseName)
{
    const fs::path chinese = dir() / L"\u901A\u8BAF\u5F55";  // 通讯录
    ASSERT_TRUE(fs::create_directory(chinese));
    fs::current_path(chinese);
    ASSERT_TRUE(data_file::create(book, old_book));
    ASSERT_TRUE(data_file::append(book, " 3 three\n", head));
    const std::string appended = old_book + " 3 three\n";
    EXPECT_EQ(data_file::read(book), appended);
    ASSERT_TRUE(data_file::replace(book, appended, new_book));
    fs::current_path(dir());
    EXPECT_EQ(contents(chinese / book), new_book);
    EXPECT_EQ(names_in(chinese), std::vector<std::string>{book});
}
