// What the fuzz campaign found, each finding as a readable session: the
// fault it showed, kept from coming back. The minimised inputs themselves
// stand in fuzz/regressions/ and are replayed with the corpus.
#include <gtest/gtest.h>

#include "tests/support/session.h"

namespace {

using support::gbk;
using support::utf8;

// The i-th contact of a book, under the given number.
std::string contact(int number, int i, std::string_view name_utf8)
{
    return support::record(number, name_utf8, "1390000" + std::to_string(1000 + i), "someone@mail.com", "个人类");
}

// A delete with two matches rewrote the book twice. The second rewrite kept
// the lines past the current file's 14th record, but the first had left
// only 13 table records in it, so the first record past the table was taken
// for one of them and dropped, though nobody had deleted it.
TEST(Finding, ADeleteWithTwoMatchesKeepsEveryRecordPastTheTable)
{
    std::string before = support::book();
    std::string after = before;
    int kept = 0;
    for (int i = 1; i <= 16; ++i) {
        const bool twin = i == 3 || i == 5;
        const std::string name = twin ? "同名" : "联系人" + std::to_string(i);
        before += contact(i, i, name);
        if (!twin) {
            // Table rows are renumbered; the lines past the table stand as they were.
            after += contact(i <= 14 ? ++kept : i, i, name);
        }
    }
    support::Run r{{{"5\n" + gbk("同名") + "\nx\n"}}};
    r.steps[0].before = [&before] { support::write_file("a.txt", before); };
    const support::Session s = support::run(r);
    EXPECT_EQ(utf8(s.out), utf8(support::menu_with(14) + support::delete_prompt() + support::deleted_line() +
                                support::deleted_line() + support::continue_prompt()));
    EXPECT_EQ(s.file, after);
}

}  // namespace
