// The terminal's charset bridge: both conversions, fed whole and one byte
// at a time, every GBK two-byte code there and back, and the bridge between
// the console and its plain streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/builtin_charsets.h"
#include "console/charset.h"
#include "console/columns.h"
#include "console/console.h"
#include "platform/charset_posix.h"
#include "tests/support/pieces.h"
#include "tests/support/session.h"

namespace {

using support::gbk;

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// Both converters are opened against this one name, so the UTF-8 literals of the table serve as
// what the screen shows and as what is typed.
const std::string terminal = "UTF-8";

enum class Direction { screen, keyboard };

// Throws instead of using ASSERT, which works only in a function returning void; gtest reports the
// exception as a failure of the calling test. A call gives a fresh converter, with no bytes held
// over from an earlier stream.
console::Converter open(Direction direction)
{
    std::optional<console::Converter> c = direction == Direction::screen
                                              ? platform::screen_converter(terminal)
                                              : platform::keyboard_converter(terminal);
    if (!c) {
        throw std::runtime_error("no UTF-8 conversion");
    }
    // *c is an lvalue, so without the move the return would ask for a copy of the converter.
    return std::move(*c);
}

// ---- the table --------------------------------------------------------------

struct Case {
    // Becomes part of the gtest name, so letters and digits only, and unique within its direction.
    const char* name;
    Direction direction;
    std::string in;
    std::string out;
};

// Test names already say which case ran; gtest need not dump its bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<Case> cases()
{
    const std::string wang = gbk("王");
    return {
        {"PlainTextAndLineEnds", Direction::screen, "menu 1-6\t\r\n", "menu 1-6\t\r\n"},
        {"Clearing", Direction::screen, "\x1b[H\x1b[2J", "\x1b[H\x1b[2J"},
        {"Chinese", Direction::screen, gbk("请您选择（1-6)：王小明\n"), "请您选择（1-6)：王小明\n"},
        {"InvalidByte", Direction::screen, "a\xFF" "b", "a" + replacement + "b"},
        {"LeadByteBeforeAscii", Direction::screen, wang.substr(0, 1) + " x", replacement + " x"},
        {"LeadByteBeforeLineFeed", Direction::screen, gbk("王小") + wang.substr(0, 1) + "\n",
         "王小" + replacement + "\n"},
        {"UnassignedPairShowsAMarkForEachByte", Direction::screen, "\xAA\xA1" + gbk("啊"),
         replacement + replacement + "啊"},
        {"RowKeepsItsColumnsPastAnUnassignedPair", Direction::screen, gbk("王") + "\xAA\xA1" + gbk("明") + " 123\n",
         "王" + replacement + replacement + "明 123\n"},
        // A second byte in ASCII is itself: the lead alone is the mark.
        {"UnassignedPairWithAnAsciiSecondByte", Direction::screen, "\xA1\x40x\xFE\x7E", replacement + "@x" + replacement + "~"},
        {"LoneBytesThenAnUnassignedPair", Direction::screen, "\xFF\xFF\xAA\xA1x", replacement + replacement + replacement + replacement + "x"},
        {"LoneLeadByteAtTheEnd", Direction::screen, gbk("王小") + wang.substr(0, 1), "王小" + replacement},
        {"Gbk0x80IsTheEuroSign", Direction::screen, "1\x80" "2", "1€2"},

        {"TypedPlainText", Direction::keyboard, "6\r\n", "6\r\n"},
        {"TypedChinese", Direction::keyboard, "王小明\n", gbk("王小明\n")},
        // Without a GBK form: one '?' for each screen column.
        {"EmojiFillsTwoColumns", Direction::keyboard, "a😀b\n", "a??b\n"},
        {"HangulFillsTwoColumns", Direction::keyboard, "한王", "??" + gbk("王")},
        {"CombiningAccentFillsNone", Direction::keyboard, "e\u0301x", "ex"},
        {"DiaeresisWithoutGbkFormFillsOne", Direction::keyboard, "ëx", "?x"},
        {"CombinedDiaeresisFillsNone", Direction::keyboard, "e\u0308x", "ex"},
        {"JoinedEmojiSequenceIsEachEmojiAlone", Direction::keyboard, "👨\u200D👩\u200D👧|", "??????|"},
        {"FlagWithTagCharacters", Direction::keyboard, "🏴\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F|",
         "??|"},
        {"VariationSelectorFillsNone", Direction::keyboard, "\u2764\uFE0F|", "?|"},
        {"AccentWithAGbkFormKeepsIt", Direction::keyboard, "é", gbk("é")},
        {"InvalidByte", Direction::keyboard, "a\xFF" "b", "a?b"},
        {"BrokenSequence", Direction::keyboard, "\xE7\x8E" "A", "??A"},
        {"StrayContinuationByte", Direction::keyboard, "\x8B王", "?" + gbk("王")},
        {"LoneLeadByteAtTheEnd", Direction::keyboard, "ab\xE7\x8E", "ab?"},
        {"EuroSignIsGbk0x80", Direction::keyboard, "€", "\x80"},
    };
}

// The fixture holds no state: a converter remembers an unfinished character between calls, so the
// tests open their own.
class ConverterTable : public ::testing::TestWithParam<Case> {};

// The expected text is the sum of feed and finish. For a lone lead byte after 王小, feed returns
// "王小" and the mark for the held byte comes from finish.
TEST_P(ConverterTable, Whole)
{
    console::Converter c = open(GetParam().direction);
    std::string out = c.feed(GetParam().in);
    out += c.finish();
    EXPECT_EQ(out, GetParam().out);
}

TEST_P(ConverterTable, OneBytePerCall)
{
    console::Converter c = open(GetParam().direction);
    std::string out;
    for (const char byte : GetParam().in) {
        out += c.feed(std::string_view(&byte, 1));
        // Nothing comes out that the whole text would not have made.
        ASSERT_EQ(out, GetParam().out.substr(0, out.size()));
    }
    // Without this the rows that end inside a character would lack their last mark.
    out += c.finish();
    EXPECT_EQ(out, GetParam().out);
}

// Two pieces cut anywhere, a character split between them among the cuts:
// the run before the cut ends inside it.
TEST_P(ConverterTable, CutInTwoAnywhere)
{
    const std::string& in = GetParam().in;
    // Both ends are included, so an empty first piece and an empty second piece are fed too and
    // must change nothing. A two-byte "é" is cut at 0, 1 and 2.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
        // A converter that has been finished is not used again; the next cut starts with a new
        // one.
        console::Converter c = open(GetParam().direction);
        std::string out = c.feed(std::string_view(in).substr(0, cut));
        // The first piece may give less than the whole result but nothing that differs from its
        // start. If out is longer than expected, substr returns the full expected text and the
        // comparison still fails.
        ASSERT_EQ(out, GetParam().out.substr(0, out.size())) << "cut at " << cut;
        out += c.feed(std::string_view(in).substr(cut));
        out += c.finish();
        EXPECT_EQ(out, GetParam().out) << "cut at " << cut;
    }
}

// The direction goes into the name because InvalidByte and LoneLeadByteAtTheEnd stand in the table
// once for each direction, and gtest refuses duplicate names: they become ScreenInvalidByte and
// KeyboardInvalidByte.
INSTANTIATE_TEST_SUITE_P(Cases, ConverterTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.direction == Direction::screen ? "Screen" : "Keyboard") +
                                    info.param.name;
                         });

// ---- streaming --------------------------------------------------------------

TEST(Converter, EachCharacterComesOutWithItsLastByte)
{
    console::Converter screen = open(Direction::screen);
    const std::string wang = gbk("王");
    EXPECT_EQ(screen.feed(wang.substr(0, 1)), "");
    // One call completes the held character and passes on the digit behind it, in order.
    EXPECT_EQ(screen.feed(wang.substr(1) + "1"), "王1");
    // The dial's digits, one write each: none is held back.
    for (const char digit : std::string("12300000002")) {
        EXPECT_EQ(screen.feed(std::string(1, digit)), std::string(1, digit));
    }

    // The three bytes of 王 in UTF-8 arrive one by one; the first two calls return nothing, and the
    // third gives the two GBK bytes with the line feed.
    console::Converter keyboard = open(Direction::keyboard);
    EXPECT_EQ(keyboard.feed("\xE7"), "");
    EXPECT_EQ(keyboard.feed("\x8E"), "");
    EXPECT_EQ(keyboard.feed("\x8B\n"), gbk("王\n"));
}

// A failed opening is reported as an empty optional, which is what open() turns into an exception.
TEST(Converter, UnknownCharsetCannotBeOpened)
{
    EXPECT_FALSE(platform::screen_converter("NO-SUCH-CHARSET"));
    EXPECT_FALSE(platform::keyboard_converter("NO-SUCH-CHARSET"));
}

TEST(Converter, ATargetWithShiftStatesIsShiftedBackAtTheEnd)
{
    std::optional<console::Converter> c = platform::screen_converter("ISO-2022-JP");
    ASSERT_TRUE(c);
    const std::string wang = "\x1B$B2&";  // into JIS X 0208, then 王
    const std::string ascii = "\x1B(B";   // back to ASCII
    EXPECT_EQ(c->feed(gbk("王a王")), wang + ascii + "a" + wang);
    EXPECT_EQ(c->finish(), ascii);
}

TEST(Converter, TargetWithoutReplacementCharacterShowsQuestionMark)
{
    std::optional<console::Converter> c = platform::screen_converter("ISO-8859-1");
    ASSERT_TRUE(c);
    // The invalid byte and 王 get one mark each, so a character the target lacks costs one '?'
    // here, though 王 is two columns wide; the typed direction counts columns instead. The input
    // ends in ASCII, so nothing is held and finish is not needed.
    EXPECT_EQ(c->feed("a\xFF" + gbk("王") + "b"), "a??b");
}

// ---- screen columns -----------------------------------------------------------

TEST(Columns, AtTheEdgesOfTheTable)
{
    // Codes on both sides of a range's edge show a lookup that is off by one: 0x2FF and 0x370 lie
    // just outside the range that 0x300 and 0x36F bound. Keep the array's size equal to its rows;
    // a larger one would add {0, 0} rows silently.
    const std::array<std::pair<char32_t, int>, 12> table{{
        {U'a', 1},
        {0x2FF, 1},       // just before the first range
        {0x300, 0},       // combining grave accent, the first range
        {0x36F, 0},
        {0x370, 1},
        {0x1100, 2},      // Hangul initial consonants
        {0x1160, 0},      // Hangul medial vowels
        {0xAC00, 2},      // Hangul syllables
        {0x1F600, 2},     // an emoji
        {0xE01EF, 0},     // the last variation selector, the last range
        {0xE01F0, 1},
        {0x10FFFF, 1},
    }};
    for (const auto& [code, columns] : table) {
        // The cast is needed because C++20 deletes the output of a char32_t to a narrow stream.
        EXPECT_EQ(console::columns(code), columns) << std::hex << static_cast<unsigned>(code);
    }
}

// ---- every GBK two-byte code --------------------------------------------------

bool is_gb2312_hanzi(unsigned lead, unsigned trail)
{
    // The two levels of GB2312's hanzi, which GBK contains whole; the last
    // five places of row 0xD7 are empty.
    return lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE && !(lead == 0xD7 && trail >= 0xFA);
}

// One pair of converters serves all 126 lead bytes times 190 trail bytes, so state left behind by
// one code would show up as a failure at the next.
TEST(Converter, EveryGbkTwoByteCodeRoundTrips)
{
    console::Converter screen = open(Direction::screen);
    console::Converter keyboard = open(Direction::keyboard);
    std::vector<std::string> shown;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            // 0x7F is not a GBK trail byte.
            if (trail == 0x7F) {
                continue;
            }
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            // The x behind the code shows that decoding picks up again after it, and is taken off
            // before the character is typed back.
            const std::string text = screen.feed(code + "x");
            SCOPED_TRACE(testing::Message() << std::hex << lead << ' ' << trail);
            // Must come before back(), which is undefined on an empty string; two bytes are the x
            // and at least one more.
            ASSERT_GE(text.size(), 2u);
            ASSERT_EQ(text.back(), 'x') << "the rest goes on after every code";
            const std::string character = text.substr(0, text.size() - 1);
            if (character.starts_with(replacement)) {
                // Unassigned: a mark for each byte, and a second byte that
                // is ASCII stays a character of its own.
                EXPECT_EQ(character, replacement + (trail < 0x80 ? code.substr(1) : replacement));
                // Keeps a hole in the table from passing as an unassigned code: the hanzi of
                // GB2312 are known to exist, so a mark for one of them is a failure.
                EXPECT_FALSE(is_gb2312_hanzi(lead, trail));
                continue;
            }
            EXPECT_EQ(keyboard.feed(character), code);
            shown.push_back(character);
        }
    }
    // Sorting brings equal characters together, so comparing neighbours finds a duplicate wherever
    // its codes lie.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "two codes show alike";
}

// ---- the built-in charsets against iconv's ------------------------------------

// What a stream becomes through a converter, whole and ended where it ends.
std::string through(console::Converter c, std::string_view bytes)
{
    // Kept apart from the return: in c.feed(bytes) + c.finish() the order of the two calls would
    // be unspecified, and finish might run first. The converter is taken by value because
    // finishing uses it up.
    std::string out = c.feed(bytes);
    return out + c.finish();
}

TEST(BuiltInCharsets, GbkHasEveryCodeIconvHasAndNoOther)
{
    const std::unique_ptr<console::Characters> iconv_gbk = platform::iconv_charset("GBK");
    ASSERT_TRUE(iconv_gbk);
    const std::unique_ptr<console::Characters> iconv_utf8 = platform::iconv_charset("UTF-8");
    ASSERT_TRUE(iconv_utf8);
    const std::unique_ptr<console::Characters> builtin = console::table_gbk();
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
            // A first character the same, or none for both (the marks that
            // follow are the program's own rule, not iconv's).
            const auto first = [&code](console::Characters& charset) {
                const console::Characters::Character c = charset.decode(code);
                return c.length > 0 && c.code ? static_cast<unsigned>(*c.code) : 0U;
            };
            ASSERT_EQ(first(*builtin), first(*iconv_gbk)) << std::hex << lead << ' ' << trail;
            // The screen shows that character in the bytes iconv's UTF-8
            // gives it, whichever table the screen reads.
            const console::Characters::Character c = iconv_gbk->decode(code);
            if (c.length > 0 && c.code) {
                std::string utf8;
                ASSERT_TRUE(iconv_utf8->encode(*c.code, utf8));
                ASSERT_EQ(through(open(Direction::screen), code.substr(0, c.length)), utf8)
                    << std::hex << lead << ' ' << trail;
            }
        }
    }
    for (char32_t code = 0; code < 0x110000; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) {
            continue;
        }
        std::string a;
        std::string b;
        ASSERT_EQ(builtin->encode(code, a), iconv_gbk->encode(code, b)) << std::hex << static_cast<unsigned>(code);
        ASSERT_EQ(a, b) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(BuiltInCharsets, TypedUtf8ReadsAsThroughIconv)
{
    // Every sequence of up to four bytes from those at the edges of UTF-8's
    // rules, whole and cut off at the end.
    const std::string edges{
        "\x00\x41\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xF7\xF8\xFB\xFC\xFD\xFE\xFF", 26};
    const auto keyboard_through_iconv = [] {
        return console::keyboard_converter(console::table_gbk(), platform::iconv_charset("UTF-8"));
    };
    std::vector<std::string> streams{""};
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::string> longer;
        for (const std::string& s : streams) {
            if (s.size() + 1 == length) {
                for (const char b : edges) {
                    longer.push_back(s + b);
                }
            }
        }
        streams.insert(streams.end(), longer.begin(), longer.end());
    }
    // The characters themselves, with what has a GBK form and what has none.
    // The longest forms of old, whole and cut off.
    streams.insert(streams.end(), {"王", "é", "ë", "😀", "\U000E0002", "\U000E0041", "\xF4\x8F\xBF\xBF",
                                   "\xF8\x88\x80\x80\x80", "\xFC\x80\x80\x80\x80", "\xFC\x84\x80\x80\x80\x80"});
    for (const std::string& s : streams) {
        ASSERT_EQ(through(open(Direction::keyboard), s), through(keyboard_through_iconv(), s)) << testing::PrintToString(s);
    }
}

// ---- bridging the console -----------------------------------------------------

using support::PieceSource;
using support::StringSink;

// A read of 0 is taken as the end of input, so a source that returns 0 while it waits for the rest
// of a character would lose what follows. The sizes tell the tests how the bytes were grouped into
// reads.
std::string read_all(console::Source& source, std::vector<std::size_t>& sizes)
{
    std::string all;
    char buf[64];
    while (const std::size_t n = source.read(buf, sizeof buf)) {
        sizes.push_back(n);
        all.append(buf, n);
    }
    return all;
}

TEST(ConvertingSource, APieceWithoutAWholeCharacterIsNotTheEnd)
{
    PieceSource raw({"\xE7", "\x8E", "\x8B\n"});
    console::ConvertingSource source(raw, open(Direction::keyboard));
    std::vector<std::size_t> sizes;
    EXPECT_EQ(read_all(source, sizes), gbk("王\n"));
    // The source goes on reading through the two pieces that complete nothing, then hands out the
    // two GBK bytes and the line feed in one read. The braces make a vector with the single
    // element 3.
    EXPECT_EQ(sizes, std::vector<std::size_t>{3});
}

TEST(ConvertingSource, SplitCharacterAtTheEndIsMarkedThenTheInputEnds)
{
    PieceSource raw({"a\xE7\x8E"});
    console::ConvertingSource source(raw, open(Direction::keyboard));
    std::vector<std::size_t> sizes;
    EXPECT_EQ(read_all(source, sizes), "a?");
    char c = 0;
    // One raw read delivers the piece and a second reports the end. Asking again must give 0
    // without a third, which at a terminal could wait for more typing after the end was signalled.
    EXPECT_EQ(source.read(&c, 1), 0u);
    EXPECT_EQ(raw.reads, 2) << "the inner source is not read past its end";
}

TEST(ConvertingSource, BoundedReadsCountGbkBytes)
{
    PieceSource raw({"王小明\n"});
    console::ConvertingSource source(raw, open(Direction::keyboard));
    StringSink sink;
    // The line reader works on whatever is bound, so the binding must be undone before source and
    // sink go out of scope. The checks in between are EXPECT, since a failed ASSERT would return
    // past unbind.
    console::bind(source, sink);
    // The line is six GBK bytes and a line feed, so a bound of 5 ends after the first byte of 明.
    // The rest of the line is dropped, and the next read finds the end of input.
    EXPECT_EQ(console::read_whole_line(5), gbk("王小明").substr(0, 5));
    EXPECT_EQ(console::read_whole_line(5), std::nullopt);
    console::unbind();
}

TEST(ConvertingSink, PassesEachWriteOnAndFinishesASplitCharacter)
{
    StringSink raw;
    console::ConvertingSink sink(raw, open(Direction::screen));
    const std::string wang = gbk("王");
    sink.write("1");
    EXPECT_EQ(raw.data, "1");
    sink.write(wang.substr(0, 1));
    // Completes the lead byte held from the write before and leaves another one held: the sink
    // passes on 王 alone.
    sink.write(wang.substr(1) + wang.substr(0, 1));
    EXPECT_EQ(raw.data, "1王");
    EXPECT_EQ(raw.writes, 2) << "a lone lead byte is not written";
    // The held lead byte can get no second byte any more, so it goes out as a replacement mark.
    sink.finish();
    EXPECT_EQ(raw.data, "1王" + replacement);
}

}  // namespace
