// The real executable on a real terminal: what reaches the screen, what
// typed text finds, what the screen shows after a menu step, the start's
// failure kept above the first menu, the last line ended, and that pipes
// keep their bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/session.h"
#include "tests/support/terminal.h"

namespace {

using namespace support;

const std::string clear(clear_sequence);
const std::string dial_digits = "12300000002";

// Output as the terminal hands it on: each line feed as CR LF.
std::string on_terminal(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// When the byte at `offset` of the program's output arrived.
std::chrono::steady_clock::duration arrival(const PtyProgram& p, std::size_t offset)
{
    std::size_t end = 0;
    for (const Chunk& chunk : p.chunks()) {
        end += chunk.bytes.size();
        if (offset < end) {
            return chunk.at;
        }
    }
    return std::chrono::steady_clock::duration::max();
}

// A directory where a.txt would be: the start cannot make the book.
void block_the_book(const std::filesystem::path& dir)
{
    std::filesystem::create_directory(dir / "a.txt");
}

// For TmuxProgram::wait_for: the screen shows exactly these lines.
std::function<bool(const std::vector<std::string>&)> screen_is(const std::vector<std::string>& want)
{
    return [want](const std::vector<std::string>& screen) { return screen == want; };
}

// ---- the terminal's charset -------------------------------------------------------

struct Locale {
    const char* name;
    Environment env;
    bool utf8;  // false: the terminal gets and sends GBK bytes unchanged
};

void PrintTo(const Locale& locale, std::ostream* os)
{
    *os << locale.name;
}

class TerminalTest : public ::testing::TestWithParam<Locale> {
protected:
    // Program text (GBK) as this terminal receives it.
    std::string shown(const std::string& gbk_text) const { return GetParam().utf8 ? utf8(gbk_text) : gbk_text; }
    // Readable text as this terminal's keyboard sends it.
    std::string typed(std::string_view text) const { return GetParam().utf8 ? std::string(text) : gbk(text); }
};

std::string locale_name(const ::testing::TestParamInfo<Locale>& info)
{
    return info.param.name;
}

using MenuOnATerminal = TerminalTest;

TEST_P(MenuOnATerminal, ComesInTheLocalesCharset)
{
    PtyProgram p(GetParam().env);
    ASSERT_TRUE(p.expect(on_terminal(shown(menu_screen())))) << p.output();
    p.type("6\r");
    EXPECT_EQ(p.finish(), 0);
    // The count is the last byte printed: its line is ended.
    EXPECT_EQ(p.output(), clear + on_terminal(shown(menu_screen())) + "6\r\n3\r\n");
    EXPECT_EQ(p.file(), seed_book());
}

// The locales that are not installed here (zh_CN) give the same answer
// through their names.
INSTANTIATE_TEST_SUITE_P(Locales, MenuOnATerminal,
                         ::testing::Values(Locale{"Utf8", {"LANG=C.UTF-8"}, true},
                                           Locale{"ChineseUtf8", {"LANG=zh_CN.UTF-8"}, true},
                                           Locale{"PlainC", {"LANG=C"}, false},
                                           Locale{"NoLocaleAtAll", {}, false},
                                           Locale{"Gbk", {"LANG=zh_CN.GBK"}, false},
                                           Locale{"LcAllGbkOverUtf8", {"LC_ALL=zh_CN.GBK", "LANG=C.UTF-8"}, false}),
                         locale_name);

using DialOnATerminal = TerminalTest;

TEST_P(DialOnATerminal, NameTypedInTheTerminalsCharsetIsFoundAndDialedDigitByDigit)
{
    PtyProgram p(GetParam().env);
    ASSERT_TRUE(p.expect(shown(gbk("请您选择（1-6)："))));
    p.type("3\r");
    ASSERT_TRUE(p.expect(on_terminal(shown(dial_prompt())))) << p.output();
    p.type(typed("王小明") + "\r");
    ASSERT_TRUE(p.expect(typed("王小明") + "\r\n")) << "the terminal echoes the name";
    ASSERT_TRUE(p.expect(dial_digits + on_terminal(shown(continue_prompt())))) << p.output();
    p.type("x\r");
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(p.file(), seed_book()) << "a.txt stays GBK";

    // Each digit is on the screen before the pause that follows it, so the
    // eleven arrive spread over the ten pauses between them.
    // The book listed before the prompt holds the same digits; the dialed
    // ones are the last.
    const std::size_t first = p.output().rfind(dial_digits);
    const auto spread = arrival(p, first + dial_digits.size() - 1) - arrival(p, first);
    EXPECT_GE(spread, std::chrono::seconds(4));
}

INSTANTIATE_TEST_SUITE_P(Locales, DialOnATerminal,
                         ::testing::Values(Locale{"Utf8", {"LANG=C.UTF-8"}, true},
                                           Locale{"PlainC", {"LANG=C"}, false}),
                         locale_name);

// ---- typed text the program has no GBK form for --------------------------------------

TEST(AddOnATerminal, AnEmojiLinedUpByColumnsKeepsTheFieldsInPlace)
{
    PtyProgram p({"LANG=C.UTF-8"});
    ASSERT_TRUE(p.expect("请您选择（1-6)："));
    p.type("2\r");
    ASSERT_TRUE(p.expect("当前文件中总人数为：3\r\n")) << p.output();
    p.type("4 1\r");
    ASSERT_TRUE(p.expect("分类\r\n")) << p.output();
    // Lined up under the header as the screen shows it: 王 and 😀 fill two
    // columns each, so the phone starts in column 9.
    p.type("王😀     13900000004     lisi@mail.com         办公类\r");
    ASSERT_TRUE(p.expect(on_terminal(utf8(added_line())))) << p.output();
    ASSERT_TRUE(p.expect(on_terminal(utf8(continue_prompt())))) << p.output();
    p.type("0\r");
    ASSERT_TRUE(p.expect("请您选择（1-6)：")) << p.output();
    p.type("1\r");
    ASSERT_TRUE(p.expect("C 商务类\r\n")) << p.output();
    p.type("A\r");
    const std::string listed = record(4, "王??", "13900000004", "lisi@mail.com", "办公类");
    ASSERT_TRUE(p.expect(on_terminal(utf8(seed_record(2) + listed)))) << p.output();
    p.type("x\r");
    EXPECT_EQ(p.finish(), 0);
    ASSERT_TRUE(p.file());
    EXPECT_EQ(*p.file(), seed_book() + listed);
    EXPECT_EQ(listed.substr(18, 11), "13900000004");
}

// ---- one stream a terminal, the other not -------------------------------------------

TEST(PipedInput, PassesUnchangedWhileTheTerminalScreenIsConverted)
{
    const std::string input = gbk("3\n王小明\nx\n");
    PtyProgram p({"LANG=C.UTF-8"}, input);
    EXPECT_EQ(p.finish(), 0);
    // The whole dialogue, as the program speaks it (GBK, screen cleared),
    // converted for the screen.
    const Session expected = support::run(support::Run{{{input}}, {}, true});
    EXPECT_EQ(p.output(), on_terminal(utf8(expected.out)));
    EXPECT_NE(p.output().find(dial_digits), std::string::npos) << "the GBK name was found";
}

TEST(OnAPipe, BytesPassUnchangedUnderAUtf8Locale)
{
    ProcessOptions options;
    options.input = gbk("3\n王小明\nx\n");
    options.env = {"LANG=C.UTF-8"};
    const ProcessResult result = run_process(options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, support::run(support::Run{{{options.input}}}).out);
    EXPECT_NE(result.out.find(dial_digits), std::string::npos);
    EXPECT_EQ(result.out.find(clear), std::string::npos) << "a pipe is not cleared";
}

// ---- the end of the program ----------------------------------------------------------

// The shell's prompt after the program starts a line of its own on a
// terminal; a pipe gets the bytes as they are, the count last.
TEST(LastLine, IsEndedOnATerminalAndLeftAsItIsOnAPipe)
{
    struct Case {
        const char* what;
        const char* keys;   // typed at the menu
        const char* piped;  // the same on a pipe
        const char* echo;   // what the terminal shows of the keys
    };
    const Case cases[] = {
        {"choice 6", "6\r", "6\n", "6\r\n"},
        {"the end of input at the menu", "\x04", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyProgram p({"LANG=C.UTF-8"});
        ASSERT_TRUE(p.expect(on_terminal(utf8(menu_screen())))) << p.output();
        p.type(c.keys);
        EXPECT_EQ(p.finish(), 0);
        EXPECT_EQ(p.output(), clear + on_terminal(utf8(menu_screen())) + c.echo + "3\r\n");

        ProcessOptions options;
        options.input = c.piped;
        const ProcessResult r = run_process(options);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, menu_screen() + "3");
    }
}

// ---- the start that cannot make the book ------------------------------------------------

TEST(StartOnATerminal, ItsFailureStaysAboveTheFirstMenu)
{
    PtyProgram p({"LANG=C.UTF-8"}, std::nullopt, block_the_book);
    ASSERT_TRUE(p.expect(on_terminal(utf8(menu_screen())))) << p.output();
    p.type("6\r");
    EXPECT_EQ(p.finish(), 0);
    // No clearing before the first menu; the load's own failure follows the
    // choice, and the count's line is ended.
    EXPECT_EQ(p.output(), on_terminal(utf8(open_failed_line() + menu_screen())) + "6\r\n" +
                              on_terminal(utf8(open_failed_line() + "0\n")));
}

// ---- what the screen shows ----------------------------------------------------------

TEST(OnTmux, ListingReadsAsChineseAndZeroLeavesOneFreshMenu)
{
    if (!TmuxProgram::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TmuxProgram t({"LANG=C.UTF-8"}, 100, 40);
    const std::vector<std::string> menu = screen_lines(utf8(menu_screen()));
    ASSERT_EQ(t.wait_for(screen_is(menu)), menu);

    // Each answer only once its question is on the screen, as a person types:
    // a terminal echoes what is typed ahead where the cursor stands.
    t.type_line("1");
    const std::vector<std::string> question = screen_lines(utf8(menu_screen() + "1\n3" + view_question()));
    ASSERT_EQ(t.wait_for(screen_is(question)), question);
    t.type_line("A");
    const std::vector<std::string> listing = screen_lines(
        utf8(menu_screen() + "1\n3" + view_question() + "A\n" + seed_record(2) + continue_prompt()));
    ASSERT_EQ(t.wait_for(screen_is(listing)), listing);

    t.type_line("0");
    EXPECT_EQ(t.wait_for(screen_is(menu)), menu);
    t.type_line("6");
}

TEST(OnTmux, TheStartsFailureStaysUntilTheNextStepClears)
{
    if (!TmuxProgram::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TmuxProgram t({"LANG=C.UTF-8"}, 100, 40, block_the_book);
    const std::string first_menu = open_failed_line() + menu_screen();
    const std::vector<std::string> start = screen_lines(utf8(first_menu));
    ASSERT_EQ(t.wait_for(screen_is(start)), start);

    t.type_line("1");
    const std::vector<std::string> question =
        screen_lines(utf8(first_menu + "1\n" + open_failed_line() + "0" + view_question()));
    ASSERT_EQ(t.wait_for(screen_is(question)), question);
    t.type_line("A");
    const std::vector<std::string> answered = screen_lines(
        utf8(first_menu + "1\n" + open_failed_line() + "0" + view_question() + "A\n" + continue_prompt()));
    ASSERT_EQ(t.wait_for(screen_is(answered)), answered);

    t.type_line("0");
    const std::vector<std::string> menu = screen_lines(utf8(menu_screen()));
    EXPECT_EQ(t.wait_for(screen_is(menu)), menu);
    t.type_line("6");
}

}  // namespace
