// The Windows console's parts: GBK by code page 936 both ways, the keyboard
// in cooked mode with its Ctrl-Z rule, UTF-16 split across reads, the
// screen's clearing through the console API, the pause, and the write
// loops' failure.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "console/charset.h"
#include "platform/charset_windows.h"
#include "platform/standard_streams.h"
#include "platform/standard_streams_windows.h"
#include "platform/windows_io.h"
#include "tests/support/gbk.h"
#include "tests/support/pieces.h"

namespace {

console::Converter screen()
{
    return console::screen_converter(platform::gbk_charset(), platform::utf16_charset());
}

console::Converter keyboard()
{
    return console::keyboard_converter(platform::gbk_charset(), platform::utf16_charset());
}

std::string utf16(std::wstring_view text)
{
    std::string bytes;
    for (const wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    return bytes;
}

std::string whole(console::Converter c, std::string_view bytes)
{
    std::string out = c.feed(bytes);
    return out + c.finish();
}

std::string bytewise(console::Converter c, std::string_view bytes)
{
    std::string out;
    for (const char b : bytes) {
        out += c.feed(std::string_view(&b, 1));
    }
    return out + c.finish();
}

// Everything the keyboard yields, as GBK, when the console hands out
// these pieces one ReadConsoleW call each.
std::string typed(const std::vector<std::wstring>& pieces)
{
    std::size_t next = 0;
    platform::ConsoleKeyboard keys([&](wchar_t* buf, std::size_t cap) -> std::size_t {
        if (next == pieces.size()) {
            return 0;
        }
        const std::wstring& p = pieces[next++];
        const std::size_t n = std::min(cap, p.size());
        std::copy_n(p.data(), n, buf);
        return n;
    });
    console::ConvertingSource gbk(keys, keyboard());
    std::string out;
    char buf[7];  // small: the bytes come out over several reads
    for (std::size_t n; (n = gbk.read(buf, sizeof buf)) > 0;) {
        out.append(buf, n);
    }
    return out;
}

}  // namespace

TEST(Cp936, EveryTwoByteCodeComesBackAsItWent)
{
    int characters = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) {
                continue;
            }
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string shown = whole(screen(), pair);
            if (shown.find(utf16(L"\xFFFD")) != std::string::npos) {
                continue;  // no GBK character
            }
            ASSERT_EQ(shown.size(), 2U) << std::hex << lead << ' ' << trail;
            EXPECT_EQ(whole(keyboard(), shown), pair) << std::hex << lead << ' ' << trail;
            ++characters;
        }
    }
    // As many as the POSIX bridge's GBK has: the code page's private-use
    // extras are left out on both.
    EXPECT_EQ(characters, 21791);
}

TEST(Cp936, WholeAndOneByteAtATimeShowTheSame)
{
    struct Case {
        const char* name;
        std::string gbk;
        std::wstring shown;
    };
    const std::vector<Case> cases = {
        {"Chinese and ASCII", support::gbk("王小明 123\n"), L"\u738B\u5C0F\u660E 123\n"},
        {"the euro sign byte", "\x80", L"\u20AC"},
        {"a private-use pair, a mark for each byte", "\xAA\xA1" "a", L"\xFFFD\xFFFD" "a"},
        {"0xFF", "\xFF" "a", L"\xFFFD" "a"},
        {"a lead byte before ASCII", "\xB0" "1", L"\xFFFD" "1"},
        {"a lead byte at the end", "a\xB0", L"a\xFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(whole(screen(), c.gbk), utf16(c.shown));
        EXPECT_EQ(bytewise(screen(), c.gbk), utf16(c.shown));
    }
}

TEST(Cp936, TypedCharactersWithoutAGbkFormAreMarked)
{
    // One mark for each screen column: a private-use character and ë one,
    // a Hangul syllable two, a combining accent none.
    EXPECT_EQ(whole(keyboard(), utf16(L"\u738B\u20AC\u00E9\uE000\u00EB\uAC00e\u0301 x")),
              "\xCD\xF5\x80\xA8\xA6??" "??" "e x");
    // One '?' for each screen column: an emoji fills two, a combining
    // accent and a joiner none.
    EXPECT_EQ(whole(keyboard(), utf16(L"a\U0001F600b e\u0301\u200D|")), "a??b e|");
    EXPECT_EQ(bytewise(keyboard(), utf16(L"a\U0001F600b e\u0301\u200D|")), "a??b e|");
    // A look-alike is no GBK form: a fullwidth A is GBK's own, a
    // mathematical A is not turned into it.
    EXPECT_EQ(whole(keyboard(), utf16(L"\uFF21")), "\xA3\xC1");
    EXPECT_EQ(whole(keyboard(), utf16(L"\U0001D400")).find('\xA3'), std::string::npos);
}

TEST(ConsoleKeyboard, CtrlZAtTheStartOfALineEndsTheInput)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> pieces;
        std::string gbk;
    };
    const std::vector<Case> cases = {
        {"a line", {L"6\r\n"}, "6\r\n"},
        {"Ctrl-Z first", {L"\x1A\r\n", L"6\r\n"}, ""},
        {"Ctrl-Z on the second line", {L"1\r\n", L"\x1A\r\n", L"6\r\n"}, "1\r\n"},
        {"both lines in one read", {L"1\r\n\x1A tail\r\n"}, "1\r\n"},
        {"Ctrl-Z inside a line", {L"a\x1A" L"b\r\n"}, "a\x1A" "b\r\n"},
        {"a line cut over two reads", {L"ab", L"\x1A\r\n"}, "ab\x1A\r\n"},
        {"Chinese", {L"\u738B\u5C0F\u660E\r\n"}, support::gbk("王小明\r\n")},
        {"the console fails", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed(c.pieces), c.gbk);
    }
}

TEST(ConsoleKeyboard, ASurrogatePairSplitAcrossReadsWaitsForItsOtherHalf)
{
    const std::wstring emoji = L"\xD83D\xDE00";  // U+1F600
    // No GBK form: one mark for each of the two columns it fills.
    EXPECT_EQ(typed({L"a" + emoji + L"b\r\n"}), "a??b\r\n");
    EXPECT_EQ(typed({L"a\xD83D", L"\xDE00" L"b\r\n"}), "a??b\r\n");
    // A half alone fills one cell: one mark, and the rest goes on.
    EXPECT_EQ(typed({L"a\xDE00" L"b\r\n"}), "a?b\r\n");
    EXPECT_EQ(typed({L"a\xD83D" L"b\r\n"}), "a?b\r\n");
    EXPECT_EQ(typed({L"a\xD83D", L"b\r\n"}), "a?b\r\n");
}

TEST(Pause, LastsHalfASecondAndNoPauseMore)
{
    // Half a second at least, whatever the machine; and not a second pause
    // or a doubled one. Only the lower bound is the system's promise: a
    // loaded machine may wake the program late, so the upper one is wide.
    using namespace std::chrono;
    struct Case {
        const char* name;
        void (*pause)(milliseconds);
    };
    const Case cases[] = {
        {"the pause", platform::pause_for},
        {"on the raised tick, without a high-resolution timer",
         [](milliseconds length) { platform::pause_with(nullptr, length); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = steady_clock::now();
        c.pause(milliseconds(500));
        const double length = duration<double, std::milli>(steady_clock::now() - start).count();
        EXPECT_GE(length, 500.0);
        EXPECT_LT(length, 1000.0);
    }
}

// Runs on a real console only: tests/wine_pane_test.sh gives it one, a tmux
// pane, where a plain test run has none.
TEST(ConsoleScreenOnAConsole, TheConsoleApiBlanksEveryCellAndPutsTheCursorHome)
{
    const windows_io::UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                                       nullptr));
    ASSERT_TRUE(console.valid()) << "no console: run through tests/wine_pane_test.sh";
    const auto row = [&](SHORT y, std::size_t length) {
        std::wstring cells(length, L'\0');
        DWORD got = 0;
        ReadConsoleOutputCharacterW(console.get(), cells.data(), static_cast<DWORD>(length), COORD{0, y}, &got);
        cells.resize(got);
        return cells;
    };
    const auto buffer = [&] {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        EXPECT_NE(GetConsoleScreenBufferInfo(console.get(), &info), 0);
        return info;
    };

    platform::ConsoleScreen screen(console.get(), platform::ConsoleScreen::Clearing::console_api);
    const std::wstring number = L"  12300000002";
    screen.write(utf16(L"\u738B\u5C0F\u660E\r\n" + number));
    ASSERT_EQ(row(1, number.size()), number);
    // Coloured text, as another program may leave it: the clear gives every
    // cell the buffer's own colours back.
    DWORD got = 0;
    FillConsoleOutputAttribute(console.get(), FOREGROUND_RED | BACKGROUND_BLUE, static_cast<DWORD>(number.size()),
                               COORD{0, 1}, &got);

    screen.clear_screen();
    const CONSOLE_SCREEN_BUFFER_INFO info = buffer();
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, 0);
    const auto cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    ASSERT_GT(cells, 0U);
    EXPECT_EQ(row(0, cells).find_first_not_of(L' '), std::wstring::npos) << "a cell left unblanked";
    std::vector<WORD> colours(cells);
    ReadConsoleOutputAttribute(console.get(), colours.data(), cells, COORD{0, 0}, &got);
    EXPECT_EQ(got, cells);
    EXPECT_EQ(std::count(colours.begin(), colours.end(), info.wAttributes), static_cast<std::ptrdiff_t>(cells));

    // What follows starts at the top, with no sequence before it.
    screen.write(utf16(L"ok"));
    EXPECT_EQ(row(0, 3), L"ok ");
    EXPECT_EQ(buffer().dwCursorPosition.X, 2);
}

TEST(WindowsIo, AWriteThatNothingTakesAndAReadOfNoConsoleFailByTheirResult)
{
    // A pipe whose reader is gone takes nothing; neither does a console
    // write to a handle that is no console, and a console read there
    // reads nothing.
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_NE(CreatePipe(&read_end, &write_end, nullptr, 0), 0);
    windows_io::UniqueHandle reader(read_end);
    const windows_io::UniqueHandle writer(write_end);
    EXPECT_TRUE(windows_io::write_all(write_end, "1"));
    EXPECT_FALSE(windows_io::write_console(write_end, L"1"));
    std::array<wchar_t, 4> typed{};
    EXPECT_EQ(platform::read_console(read_end)(typed.data(), typed.size()), 0U);
    ASSERT_TRUE(reader.close());
    EXPECT_FALSE(windows_io::write_all(write_end, "1"));
}
