// The console's reads: pending rests, line ends and the end of input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "tests/support/pieces.h"

namespace {

using support::PieceSource;
using support::StringSink;

// Splits text into one-byte pieces.
std::vector<std::string> bytewise(const std::string& text)
{
    std::vector<std::string> pieces;
    for (char c : text) {
        // The arguments go to the string constructor that takes a count and a character, so each
        // piece is a string of one byte.
        pieces.emplace_back(1, c);
    }
    return pieces;
}

// The parameter decides how the input arrives: false hands the source the whole text as one piece,
// true one piece for each byte. Every TEST_P body runs both ways with the same expectations, so a
// read that depends on where the pieces are cut fails in one of the runs.
class ConsoleTest : public ::testing::TestWithParam<bool> {
protected:
    // Assigning source_ destroys the source of an earlier call before the new one is bound. A test
    // that feeds more than once therefore unbinds in between, as IntegerReadTable does.
    void feed(const std::string& text)
    {
        // Empty text becomes one empty piece in the whole run and no piece at all in the bytewise
        // run; the reads must report the end of input for both.
        source_ = std::make_unique<PieceSource>(GetParam() ? bytewise(text) : std::vector<std::string>{text});
        console::bind(*source_, sink_);
    }
    // Runs after a failed ASSERT as well, so the console is released before the source and sink
    // are destroyed. After IntegerReadTable it is a second unbind in a row, which must do no harm.
    void TearDown() override { console::unbind(); }

    // The bytes up to and including the next line feed, as the reads see
    // them, or "<end>" when nothing is left.
    static std::string next_line()
    {
        std::string line;
        char c = 0;
        while (console::read_char(c)) {
            line += c;
            if (c == '\n') {
                return line;
            }
        }
        // A last line without a line feed comes back without one, so "x" and "x\n" stay
        // distinguishable in the expectations.
        return line.empty() ? "<end>" : line;
    }

    std::unique_ptr<PieceSource> source_;
    StringSink sink_;
};

TEST_P(ConsoleTest, IntegerReadLeavesTheRestOfItsLinePending)
{
    feed("  \n\t 42 rest\nnext\n");
    int v = 0;
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(next_line(), " rest\n");
    EXPECT_EQ(next_line(), "next\n");
}

TEST_P(ConsoleTest, IntegerReadTable)
{
    struct Case {
        const char* input;
        console::Read result;
        // v is set to 0 before each read, so 0 beside a failed result means that no partial number
        // came out.
        int value;
        const char* pending;
    };
    // Text that is no number stays pending whole, its sign included: "-x" leaves "-x\n". A number
    // out of range is consumed with all its digits: 2147483648, one past the largest int, leaves
    // only "\n". The smallest int is written as -2147483647 - 1 because 2147483648 alone does not
    // fit an int.
    const Case cases[] = {
        {"-7\n", console::Read::ok, -7, "\n"},
        {"+7\n", console::Read::ok, 7, "\n"},
        {"2147483647\n", console::Read::ok, 2147483647, "\n"},
        {"-2147483648\n", console::Read::ok, -2147483647 - 1, "\n"},
        {"abc\n", console::Read::not_number, 0, "abc\n"},
        {"-x\n", console::Read::not_number, 0, "-x\n"},
        {"- 5\n", console::Read::not_number, 0, "- 5\n"},
        {"2147483648\n", console::Read::not_number, 0, "\n"},
        {"99999999999999999999999\n", console::Read::not_number, 0, "\n"},
        {"12ab\n", console::Read::ok, 12, "ab\n"},
        {"5", console::Read::ok, 5, "<end>"},
        {"", console::Read::end, 0, "<end>"},
        {"  \n \n", console::Read::end, 0, "<end>"},
        {"7\r\n", console::Read::ok, 7, "\n"},
        // The value bounds a number, not its length: any number of leading
        // zeros, a sign before them.
        {"00000000000003\n", console::Read::ok, 3, "\n"},
        {"-0000000000000000000045 1\n", console::Read::ok, -45, " 1\n"},
        {"+00000000000000000000000\n", console::Read::ok, 0, "\n"},
        {"00000000000000000002147483647\n", console::Read::ok, 2147483647, "\n"},
        {"-00000000000000000002147483648\n", console::Read::ok, -2147483647 - 1, "\n"},
        {"00000000000000000002147483648\n", console::Read::not_number, 0, "\n"},
        {"0000000000000x\n", console::Read::ok, 0, "x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        feed(c.input);
        int v = 0;
        EXPECT_EQ(console::read_int(v), c.result);
        EXPECT_EQ(v, c.value);
        // Checked before next_line, which may itself run into the end. For "5" the number is read
        // and ended() must still be false, although nothing follows the digit.
        EXPECT_EQ(console::ended(), c.result == console::Read::end);
        EXPECT_EQ(next_line(), c.pending);
        console::unbind();
    }
}

TEST_P(ConsoleTest, TwoIntegersMaySpanLines)
{
    feed("4\n 3 x\n");
    int a = 0;
    int b = 0;
    ASSERT_EQ(console::read_two_ints(a, b), console::Read::ok);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(next_line(), " x\n");
}

TEST_P(ConsoleTest, TwoIntegersReportTheFirstThatFails)
{
    feed("4 x\n");
    int a = 0;
    int b = 0;
    EXPECT_EQ(console::read_two_ints(a, b), console::Read::not_number);
    // The first number is stored even though the call as a whole fails. The blank before the x has
    // been skipped by then, so the pending text starts at the x.
    EXPECT_EQ(a, 4);
    EXPECT_EQ(next_line(), "x\n");
}

TEST_P(ConsoleTest, CharacterReadTakesAnyByte)
{
    feed(" \nA");
    char c = 0;
    ASSERT_TRUE(console::read_char(c));
    EXPECT_EQ(c, ' ');
    ASSERT_TRUE(console::read_char(c));
    EXPECT_EQ(c, '\n');
    ASSERT_TRUE(console::read_char(c));
    EXPECT_EQ(c, 'A');
    // Taking the last byte does not count as the end; only a read that finds nothing does.
    EXPECT_FALSE(console::ended());
    EXPECT_FALSE(console::read_char(c));
    EXPECT_TRUE(console::ended());
}

TEST_P(ConsoleTest, WholeLineReadDropsTheRestOfALongLine)
{
    // A line of exactly the bound keeps the next line whole.
    feed("abcdefg\nxy\nabcde\nnext\nlast");
    // Five bytes are kept, and "fg" goes together with its line feed, so the next read starts at
    // "xy".
    EXPECT_EQ(console::read_whole_line(5), "abcde");
    EXPECT_EQ(console::read_whole_line(5), "xy");
    EXPECT_EQ(console::read_whole_line(5), "abcde");
    EXPECT_EQ(console::read_whole_line(5), "next");
    EXPECT_EQ(console::read_whole_line(5), "last");
    EXPECT_FALSE(console::ended());
    EXPECT_EQ(console::read_whole_line(5), std::nullopt);
    EXPECT_TRUE(console::ended());
}

TEST_P(ConsoleTest, WholeLineReadTellsWhetherTheDroppedRestWasBlank)
{
    feed("abcde   \r\nabcde  x \nabc\nabcde\nabcdef");
    const std::pair<const char*, bool> lines[] = {
        {"abcde", true},   // only spaces past the bound (the CR belongs to the line end)
        {"abcde", false},  // text among them
        {"abc", true},     // nothing past the bound
        {"abcde", true},   // exactly the bound
        {"abcde", false},  // the last line, without its line feed
    };
    for (const auto& [kept, blank] : lines) {
        const std::optional<console::WholeLine> line = console::read_whole_line_with_rest(5);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->kept, kept);
        EXPECT_EQ(line->rest_blank, blank) << kept;
    }
    // The end of input is an empty optional, unlike an empty line, which would be a value with
    // nothing kept.
    EXPECT_FALSE(console::read_whole_line_with_rest(5));
}

TEST_P(ConsoleTest, CarriageReturnBeforeLineFeedBelongsToTheLineEnd)
{
    feed("ab\r\ncd\re\r\n");
    EXPECT_EQ(next_line(), "ab\n");
    // The first carriage return is followed by an e and stays; the second stands before the line
    // feed and goes. In the bytewise run the two arrive in separate pieces, so the decision has to
    // wait for the next byte.
    EXPECT_EQ(next_line(), "cd\re\n");
}

TEST_P(ConsoleTest, TextBeforeTheEndCountsAsALine)
{
    feed("last");
    EXPECT_EQ(console::read_whole_line(100), "last");
    EXPECT_FALSE(console::ended());
    EXPECT_EQ(console::read_whole_line(100), std::nullopt);
    EXPECT_TRUE(console::ended());
}

TEST_P(ConsoleTest, DiscardRestDropsOnlyThePendingRest)
{
    feed("1   \nnext\n");
    int v = 0;
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    console::discard_rest();
    EXPECT_EQ(next_line(), "next\n");
    // At a line start there is nothing pending: it must not eat a line.
    console::discard_rest();
    EXPECT_EQ(next_line(), "<end>");
}

TEST_P(ConsoleTest, DiscardRestAtALineStartNeverWaits)
{
    feed("line\n");
    EXPECT_EQ(next_line(), "line\n");
    const int reads_before = source_->reads;
    console::discard_rest();
    // The fed line is used up, so looking for even one more byte would need another call to the
    // source. At a keyboard that call would block.
    EXPECT_EQ(source_->reads, reads_before);
    EXPECT_FALSE(console::ended());
}

TEST_P(ConsoleTest, DiscardRestDropsAtMostItsBound)
{
    feed("1abcdef\nnext\n2ab\r\nnext\n");
    int v = 0;
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    // Of the pending "abcdef\n" the bound takes "abc" and leaves the rest of the line readable.
    console::discard_rest(3);
    EXPECT_EQ(next_line(), "def\n");
    EXPECT_EQ(next_line(), "next\n");
    // A carriage return before the line feed is one byte of the line end.
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    // The a, the b and the line end make exactly three. Were the carriage return counted
    // separately, a lone "\n" would be left for next_line.
    console::discard_rest(3);
    EXPECT_EQ(next_line(), "next\n");
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, ConsoleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bytewise" : "Whole"; });

TEST(ConsoleOutput, IsBufferedAndFlushedBeforeTheConsoleWaits)
{
    PieceSource source({"1\n", "2\n"});
    StringSink sink;
    console::bind(source, sink);
    console::print("a");
    console::print_line("b");
    console::print_int(-12);
    EXPECT_EQ(sink.writes, 0);
    int v = 0;
    // Nothing is held yet, so this read must ask the source, and all three prints reach the sink
    // first in a single write.
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    EXPECT_EQ(sink.data, "ab\n-12");
    EXPECT_EQ(sink.writes, 1);
    console::print("c");
    // The rest of "1\n" is already held: no wait, so no write yet.
    console::discard_rest();
    EXPECT_EQ(sink.writes, 1);
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    EXPECT_EQ(sink.data, "ab\n-12c");
    console::unbind();
}

TEST(ConsoleInput, DiscardRestCutAtItsBoundNeverWaits)
{
    PieceSource source({"1abc", "def\n"});
    StringSink sink;
    console::bind(source, sink);
    int v = 0;
    ASSERT_EQ(console::read_int(v), console::Read::ok);
    // The first piece leaves exactly "abc" held, which meets the bound, so "def\n" is never asked
    // for.
    console::discard_rest(3);
    EXPECT_EQ(source.reads, 1);
    console::unbind();
}

TEST(ConsoleOutput, ClearScreenIsTheSinksAfterWhatCameBefore)
{
    PieceSource source({});
    StringSink sink;
    sink.clear_mark = "<clear>";
    console::bind(source, sink);
    console::print("a");
    console::clear_screen();
    console::print("x");
    // No read or pause follows the last print, so unbind has to deliver the buffered x; the check
    // comes after it for that reason.
    console::unbind();
    EXPECT_EQ(sink.data, "a<clear>x");
}

TEST(ConsoleOutput, TheLastLineIsEndedOnAScreenOnly)
{
    struct Case {
        const char* printed;
        bool terminal;
        const char* out;
    };
    const Case cases[] = {
        {"menu\n3", true, "menu\n3\n"},
        {"menu\n3", false, "menu\n3"},
        {"prompt\n", true, "prompt\n"},  // already ended: no empty line
        {"", true, ""},                    // nothing printed: no line to end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        PieceSource source({});
        StringSink sink;
        sink.terminal = c.terminal;
        console::bind(source, sink);
        console::print(c.printed);
        console::print("");  // prints nothing, so changes nothing
        console::end_last_line();
        // Checked while still bound: end_last_line has to write the buffered text out itself and
        // not leave it to unbind.
        EXPECT_EQ(sink.data, c.out);
        console::unbind();
    }
}

TEST(ConsoleOutput, PauseFlushesFirst)
{
    PieceSource source({});
    StringSink sink;
    std::vector<std::string> seen;
    console::bind(source, sink);
    // In place of waiting, the callback records what the sink holds at that moment. It refers to
    // local variables, so it is replaced by an empty one before the test returns.
    console::set_pause([&] { seen.push_back(sink.data); });
    console::print("1");
    console::pause();
    console::print("2");
    console::pause();
    console::unbind();
    console::set_pause({});
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "12"}));
}

}  // namespace
