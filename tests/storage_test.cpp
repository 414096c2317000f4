// Loading the data file into the table.
#include <gtest/gtest.h>

#include <string>

#include "bytes.h"
#include "storage/storage.h"
#include "tests/support/renaming.h"
#include "tests/support/session.h"

namespace {

using support::gbk;

// Rows 1 to count as strings.
std::vector<std::string> rows(int count)
{
    // Rows are numbered from 1. Each is copied into a string of its own, so the result stays valid
    // when the table is loaded again.
    std::vector<std::string> out;
    for (int j = 1; j <= count; ++j) {
        out.emplace_back(storage::row_text(j));
    }
    return out;
}

// A line much shorter than a real record, for instance " 7 record\n". Loading goes by lines and
// does not ask for a record's columns.
std::string numbered(int i)
{
    return " " + std::to_string(i) + " record\n";
}

// solve runs in an empty directory and has to make the seed book there before load can find it.
TEST(Load, TheSeedBookIsThreeRowsWithTheirLineFeeds)
{
    support::ScratchDir dir;
    ASSERT_TRUE(storage::solve());
    const std::optional<storage::Book> book = storage::load();
    ASSERT_TRUE(book);
    // An ASSERT, because the rows compared next mean nothing when the count is wrong.
    ASSERT_EQ(book->count, 3);
    EXPECT_EQ(rows(3), (std::vector<std::string>{support::seed_record(1), support::seed_record(2),
                                                 support::seed_record(3)}));
}

TEST(Load, Table)
{
    std::string fourteen;
    std::vector<std::string> fourteen_rows;
    for (int i = 1; i <= 14; ++i) {
        fourteen += numbered(i);
        fourteen_rows.push_back(numbered(i));
    }
    // 97 ASCII bytes, then a character that would straddle byte 98.
    const std::string chinese_long = std::string(97, 'x') + gbk("张三");
    // file is the whole content of a.txt, and rows is what the table must hold afterwards, its
    // size being the expected count.
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> rows;
    };
    // The first two lines are skipped whatever they say, so "x\ny\n r\n" gives the one row " r\n".
    // A row takes up to 98 bytes of text and a line feed; a cut line gets that line feed even if
    // the file had none. The NUL case passes its length of 7, as the literal would otherwise end
    // at the NUL. A line of 4000 bytes is still cut and loading goes on, while one of 4096 ends
    // the table there.
    const Case cases[] = {
        {"banner and header only", support::book(), {}},
        {"empty file", "", {}},
        {"banner only", support::banner_line(), {}},
        {"headers are not checked", "x\ny\n r\n", {" r\n"}},
        {"last line without a line feed stays so", support::book() + " 1 a\n 2 b", {" 1 a\n", " 2 b"}},
        {"a last line cut to fit ends with a line feed", support::book() + std::string(120, 'y'),
         {std::string(98, 'y') + "\n"}},
        {"blank line is a record", support::book() + "\n 2 b\n", {"\n", " 2 b\n"}},
        {"fourteen records", support::book() + fourteen, fourteen_rows},
        {"past fourteen not loaded", support::book() + fourteen + numbered(15) + numbered(16), fourteen_rows},
        {"long line cut to 98 and the rest is no record", support::book() + std::string(150, 'y') + "\n 2 b\n",
         {std::string(98, 'y') + "\n", " 2 b\n"}},
        {"cut never splits a character", support::book() + chinese_long + "\n", {std::string(97, 'x') + "\n"}},
        {"line of exactly 98", support::book() + std::string(98, 'z') + "\n", {std::string(98, 'z') + "\n"}},
        {"NUL bytes dropped", support::book() + std::string(" 1 a\0b\n", 7), {" 1 ab\n"}},
        {"a line of 4000 bytes, longer than the line buffer", support::book() + std::string(4000, 'q') + "\n 2 b\n",
         {std::string(98, 'q') + "\n", " 2 b\n"}},
        {"a line longer than the table takes ends it", support::book() + " 1 a\n" + std::string(4096, 'q') + "\n 3 c\n",
         {" 1 a\n"}},
        {"a banner longer than that leaves no table", std::string(5000, '*') + "\n" + support::header_line() + " 1 a\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so no a.txt of an earlier one is found. The table itself
        // is shared by all cases, and load has to set it anew.
        support::ScratchDir dir;
        support::write_file("a.txt", c.file);
        const std::optional<storage::Book> book = storage::load();
        ASSERT_TRUE(book);
        EXPECT_EQ(book->count, static_cast<int>(c.rows.size()));
        EXPECT_EQ(rows(book->count), c.rows);
    }
}

TEST(Load, BytesPastARowsTextAreZero)
{
    support::ScratchDir dir;
    // The first line is one byte too long and fills its row; the second is three bytes, so its row
    // must be zero from index 3 on.
    support::write_file("a.txt", support::book() + std::string(99, 'w') + "\n" + " 2\n");
    ASSERT_EQ(storage::load().value_or(storage::Book{}).count, 2);
    // A short row after a long one keeps nothing of it.
    for (std::size_t i = 3; i < layout::row_size; ++i) {
        ASSERT_EQ(storage::per[2][i], '\0') << i;
    }
}

// No file gives nullopt, unlike an empty file, which loads as a book with no rows.
TEST(Load, AMissingFileIsReported)
{
    support::ScratchDir dir;
    EXPECT_FALSE(storage::load());
}

TEST(Load, TheBookKeepsEachRowsLineAndTheLinesPastTheTableAsTheFileHasThem)
{
    std::string records;
    for (int i = 1; i <= 14; ++i) {
        records += i == 2 ? " 2 " + std::string(120, 'L') + "\n" : numbered(i);
    }
    const std::string past = numbered(15) + " 16 no line feed";
    support::ScratchDir dir;
    support::write_file("a.txt", support::book() + records + past);
    const std::optional<storage::Book> book = storage::load();
    ASSERT_TRUE(book);
    EXPECT_EQ(book->head, support::book() + records);  // what lies past the table is not read
    // Not whole, because records 15 and 16 are in the file but not in head.
    EXPECT_FALSE(book->whole());
    EXPECT_EQ(book->line(1), numbered(1));
    EXPECT_EQ(book->line(2), " 2 " + std::string(120, 'L') + "\n");  // the row holds it cut
    EXPECT_EQ(book->line(14), numbered(14));
}

TEST(Rewrite, TheBookThenDescribesTheNewFile)
{
    support::ScratchDir dir;
    const std::string past = numbered(15);
    std::string records;
    for (int i = 1; i <= 14; ++i) {
        records += numbered(i);
    }
    support::write_file("a.txt", support::book() + records + past);
    std::optional<storage::Book> book = storage::load();
    ASSERT_TRUE(book);
    // This changes the book in memory; the file gets the new text only through rewrite.
    storage::replace_row(*book, 3, " 3 changed\n");
    if (!support::renames_over_an_open_book()) {
        // In place the bytes past the table would move: refused, the book whole.
        EXPECT_FALSE(storage::rewrite(*book, {1, 3}));
        // A refusal must come before the first write, so the file still has the old row 3 and not
        // the replaced one.
        EXPECT_EQ(support::read_file("a.txt"), support::book() + records + past);
        return;
    }
    // The list names the rows to keep. Row 2 and rows 4 to 14 are left out, while record 15, past
    // the table, is carried over without being listed.
    ASSERT_TRUE(storage::rewrite(*book, {1, 3}));

    const std::string written = support::book() + numbered(1) + " 3 changed\n" + past;
    EXPECT_EQ(support::read_file("a.txt"), written);
    EXPECT_EQ(book->head, support::book() + numbered(1) + " 3 changed\n");
    // The count stays 14 although two rows are left in the file: rows keep their places, and one
    // that was left out has an empty line.
    EXPECT_EQ(book->count, 14);
    EXPECT_EQ(book->line(1), numbered(1));
    EXPECT_EQ(book->line(2), "");  // left out
    EXPECT_EQ(book->line(3), " 3 changed\n");

    // A row outside the table is refused before anything is written.
    EXPECT_FALSE(storage::rewrite(*book, {1, 15}));
    EXPECT_EQ(support::read_file("a.txt"), written);
    EXPECT_EQ(book->head, support::book() + numbered(1) + " 3 changed\n");
}

// The column is a space and the number, padded with spaces on the right to nine bytes. -9999999
// has eight characters and fills it exactly, with no padding left.
TEST(RecordHelpers, NumberColumnIsNineBytesForEveryNumberThatFits)
{
    const std::pair<int, const char*> cases[] = {
        {1, " 1       "}, {14, " 14      "}, {0, " 0       "}, {-3, " -3      "}, {-9999999, " -9999999"},
    };
    for (const auto& [n, column] : cases) {
        EXPECT_EQ(storage::number_column(n), column);
    }
}

TEST(RecordHelpers, AFieldEndsWithItsColumnOrWhereTheLineEnds)
{
    const std::string record = support::seed_record(2);
    struct Case {
        std::string line;
        layout::Column column;
        std::string field;
    };
    // The name comes back with the padding of its nine-byte column: six bytes of text and three
    // spaces. A line that stops inside a column gives what is there, and one that stops before it
    // gives an empty field. In the entry line the name takes the first nine of the 20 bytes and
    // the phone the other 11.
    const Case cases[] = {
        {record, layout::name, gbk("王小明") + "   "},
        {record, layout::phone, "12300000002"},
        {record, layout::category, gbk("办公类")},
        {" 1       " + gbk("张三") + "\n" + "12300000001", layout::name, gbk("张三")},  // not past the line feed
        {" 1       " + gbk("张三"), layout::name, gbk("张三")},
        {" 1       ", layout::name, ""},
        {" 1", layout::phone, ""},
        {record.substr(9, 20), layout::entry_phone, "12300000002"},  // the entry line has no number column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(support::utf8(c.line));
        EXPECT_EQ(storage::field(c.line, c.column), c.field);
    }
}

TEST(RecordHelpers, CutOnCharacterKeepsWholeCharacters)
{
    const std::string two = gbk("张三");  // four bytes
    // Both characters are two bytes, so a limit of 3 falls inside the second and only the first is
    // kept.
    EXPECT_EQ(bytes::cut_on_character(two, 3), two.substr(0, 2));
    EXPECT_EQ(bytes::cut_on_character(two, 4), two);
    // Here characters start at bytes 0, 1 and 3, so a limit of 2 splits one although it is even.
    // The boundaries have to be found by walking from the start of the text.
    EXPECT_EQ(bytes::cut_on_character("a" + two, 2), "a");
    // A lone lead byte at the very end is one byte on its own.
    EXPECT_EQ(bytes::cut_on_character("ab\xB0", 3), "ab\xB0");
}

}  // namespace
