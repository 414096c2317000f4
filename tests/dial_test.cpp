// Choice 3: finding contacts by name and dialing them.
#include <gtest/gtest.h>

#include <chrono>

#include "operations/lookup.h"
#include "storage/storage.h"
#include "tests/support/process.h"
#include "tests/support/session.h"

namespace {

using support::gbk;
using support::utf8;

const std::string menu = support::menu_screen();
const std::string again = support::continue_prompt();
const std::string prompt = support::dial_prompt();
const std::string not_found = support::not_found_line();
const std::string head = support::book();

support::Session dial(const std::string& name_line, std::optional<std::string> records = {})
{
    support::Run r{{{"3\n" + gbk(name_line) + "x\n"}}};
    if (records) {
        r.steps[0].before = [b = head + *records] { support::write_file("a.txt", b); };
    }
    return support::run(r);
}

std::string seeds()
{
    return support::seed_record(1) + support::seed_record(2) + support::seed_record(3);
}

TEST(Dial, DialsTheContactDigitByDigitWithAPauseAfterEach)
{
    const support::Session s = dial("王小明\n");
    const std::string before_digits = menu + "3" + seeds() + prompt;
    EXPECT_EQ(utf8(s.out), utf8(before_digits + "12300000002" + again));
    ASSERT_EQ(s.pauses.size(), 11U);
    for (std::size_t i = 0; i < s.pauses.size(); ++i) {
        // Each pause comes with exactly one more digit already written out.
        EXPECT_EQ(s.pauses[i].output_size, before_digits.size() + i + 1) << i;
    }
    EXPECT_EQ(s.file, support::seed_book());
}

TEST(Dial, NameTable)
{
    const std::string same_start = support::record(4, "王小米", "12300000004", "wxmi@mail.com", "个人类");
    const std::string twin = support::record(5, "王小明", "12300000005", "twin@mail.com", "商务类");
    const std::string book = seeds() + same_start + twin;
    struct Case {
        const char* name_line;
        const char* digits;  // nullptr: not found
    };
    const Case cases[] = {
        {"张三\n", "12300000001"},           // a two-character name as typed
        {"张三 \n", "12300000001"},          // the padded form still works
        {"张三   \r\n", "12300000001"},      // trailing spaces and CR
        {"陈小红\n", "12300000003"},
        {"王小米\n", "12300000004"},         // shares its first five bytes with 王小明
        {"王小明\n", "1230000000212300000005"},  // both of that name, one line
        {"王小\n", nullptr},                 // a prefix only
        {"王小明明\n", nullptr},             // longer than the name
        {"张\n", nullptr},
        {"\n", nullptr},                     // an empty name finds nobody
        {"   \n", nullptr},
        {"12300000001\n", nullptr},          // not a name
        // Past the name read's bound (20 bytes): only spaces still find the
        // name, anything else makes the line no name.
        {"王小明              x\n", nullptr},
        {"张三                x\n", nullptr},
        {"王小明                                        \n", "1230000000212300000005"},
        {"张三                       \r\n", "12300000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_line);
        const support::Session s = dial(c.name_line, book);
        const std::string tail = c.digits ? std::string(c.digits) : not_found;
        EXPECT_EQ(utf8(s.out), utf8(menu + "5" + book + prompt + tail + again));
        EXPECT_EQ(s.pauses.size(), c.digits ? std::string(c.digits).size() : 0U);
    }
}

TEST(Dial, AnEmptyBookDialsNobodyAndSaysNothingAfterTheName)
{
    const support::Session s = dial("张三\n", "");
    EXPECT_EQ(utf8(s.out), utf8(menu + "0" + prompt + again));
    EXPECT_TRUE(s.pauses.empty());
}

TEST(Dial, RowsArePrintedAsTheyAre)
{
    const std::string odd = " 4       %s%n%d   12300000004     x@y.z                 办公类\n";
    const support::Session s = dial("赵六\n", seeds() + odd);
    EXPECT_EQ(utf8(s.out), utf8(menu + "4" + seeds() + odd + prompt + not_found + again));
}

TEST(Dial, ALastLineWithoutItsLineFeedIsListedAsItStands)
{
    std::string records = seeds();
    records.pop_back();
    const support::Session s = dial("陈小红\n", records);
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + records + prompt + "12300000003" + again));
}

TEST(Dial, AShortRowDialsTheDigitsItHas)
{
    struct Case {
        std::string row;     // record 4, after the seeds
        const char* digits;  // what its phone column holds
    };
    const Case cases[] = {
        {" 4       " + gbk("赵六") + "     1390000\n", "1390000"},
        {" 4       " + gbk("赵六") + "     13900", "13900"},  // the last line, without its line feed
        {" 4       " + gbk("赵六") + "\n", ""},               // found, with nothing to dial
        // A CR LF line end, its CR past the digits or at the column's last byte.
        {" 4       " + gbk("赵六") + "     1390000\r\n", "1390000"},
        {" 4       " + gbk("赵六") + "     1390000000\r\n", "1390000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const support::Session s = dial("赵六\n", seeds() + c.row);
        EXPECT_EQ(utf8(s.out), utf8(menu + "4" + seeds() + c.row + prompt + c.digits + again));
        EXPECT_EQ(s.pauses.size(), std::string(c.digits).size());
    }
}

TEST(Dial, ALongNameLineIsReadWhole)
{
    // Nothing of the name line may be taken for the answer.
    const std::string name = std::string(300, 'n') + "\n";
    support::Run r{{{"3\n" + name + "0\n6\n"}}};
    const support::Session s = support::run(r);
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + seeds() + prompt + not_found + again + menu + "3"));
}

TEST(Dial, EndOfInputAtTheNameEndsWithoutDialing)
{
    const support::Session s = support::run_gbk("3\n");
    EXPECT_EQ(utf8(s.out), utf8(menu + "3" + seeds() + prompt));
    EXPECT_TRUE(s.pauses.empty());
}

TEST(NameMatch, TheNameColumnEndsAtItsWidthALineFeedOrTheRow)
{
    support::ScratchDir dir;
    struct Case {
        std::string row;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {" 1       " + gbk("张三") + "\n", "张三", true},              // row ends inside the column
        {" 1       " + gbk("张三"), "张三", true},
        {" 1       " + gbk("欧阳小明") + "X12300000001\n", "欧阳小明X", true},  // full 9 bytes
        {" 1       " + gbk("欧阳小明") + "X12300000001\n", "欧阳小明", false},
        {" 1\n", "张三", false},                                      // no name column at all
        {"\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage::set_row(1, c.row);
        EXPECT_EQ(name_matches(1, gbk(c.name)), c.matches);
    }
}

TEST(DialProcess, TheRealPauseIsHalfASecondAfterEveryDigit)
{
    using namespace std::chrono;
    support::ProcessOptions options;
    options.input = "3\n" + gbk("王小明") + "\nx\n";
    const support::ProcessResult r = support::run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    // Each digit ends the chunk it arrives in (the first one comes with the
    // book and the prompt written just before it).
    std::vector<steady_clock::duration> digit_at;
    steady_clock::duration prompt_at{};
    for (const support::Chunk& c : r.chunks) {
        if (c.bytes.back() >= '0' && c.bytes.back() <= '9') {
            digit_at.push_back(c.at);
        } else if (c.bytes.find(gbk("按0返回主菜单")) != std::string::npos) {
            prompt_at = c.at;
        }
    }
    ASSERT_EQ(digit_at.size(), 11U) << utf8(r.out);
    for (std::size_t i = 1; i < digit_at.size(); ++i) {
        const auto gap = duration_cast<milliseconds>(digit_at[i] - digit_at[i - 1]).count();
        EXPECT_GE(gap, 490) << i;
        EXPECT_LE(gap, 1500) << i;
    }
    // The last digit has its pause too.
    EXPECT_GE(duration_cast<milliseconds>(prompt_at - digit_at.back()).count(), 490);
    EXPECT_GE(duration_cast<milliseconds>(prompt_at - digit_at.front()).count(), 5490);
}

}  // namespace
