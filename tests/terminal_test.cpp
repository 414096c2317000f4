// Deciding whether a terminal needs the charset bridge: the charset the
// environment names, and which charsets are bridged.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "platform/charset_posix.h"

namespace {

// ---- the locale's charset -------------------------------------------------------

constexpr std::array<const char*, 3> variables{"LC_ALL", "LC_CTYPE", "LANG"};

struct Environment {
    const char* name;
    std::array<const char*, 3> values;  // LC_ALL, LC_CTYPE, LANG; nullptr: unset
    std::optional<std::string> charset;
};

// The locale names are chosen so that the answer is the same whether or not
// that locale is installed: the charset is read from the name when it is not.
const Environment environments[] = {
    {"Utf8", {nullptr, nullptr, "C.UTF-8"}, "UTF-8"},
    {"PlainC", {nullptr, nullptr, "C"}, "ANSI_X3.4-1968"},
    {"NothingSet", {nullptr, nullptr, nullptr}, "ANSI_X3.4-1968"},
    {"GbkLocale", {nullptr, nullptr, "zh_CN.GBK"}, "GBK"},
    {"ChineseUtf8Locale", {nullptr, nullptr, "zh_CN.UTF-8"}, "UTF-8"},
    {"LcAllWins", {"xx_YY.GBK", "C.UTF-8", "C.UTF-8"}, "GBK"},
    {"LcCtypeBeforeLang", {nullptr, "xx_YY.GB18030@mod", "C.UTF-8"}, "GB18030"},
    {"EmptyVariableIsSkipped", {"", nullptr, "xx_YY.UTF-8"}, "UTF-8"},
    {"MissingLocaleWithoutCharset", {nullptr, nullptr, "xx_YY"}, std::nullopt},
    // An empty name would be taken by iconv for the C locale's charset.
    {"MissingLocaleWithAnEmptyCharset", {nullptr, nullptr, "xx_YY.@mod"}, std::nullopt},
};

// Test names already say which environment ran; gtest need not dump its bytes.
void PrintTo(const Environment& e, std::ostream* os)
{
    *os << e.name;
}

class LocaleCharset : public ::testing::TestWithParam<Environment> {
protected:
    void SetUp() override
    {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            const char* old = std::getenv(variables[i]);
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            set(variables[i], GetParam().values[i]);
        }
    }
    void TearDown() override
    {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            set(variables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }
    static void set(const char* name, const char* value)
    {
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    std::array<std::optional<std::string>, 3> saved_;
};

TEST_P(LocaleCharset, IsReadAndTheLocaleIsSetBackToC)
{
    EXPECT_EQ(platform::locale_charset(), GetParam().charset);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

INSTANTIATE_TEST_SUITE_P(Environments, LocaleCharset, ::testing::ValuesIn(environments),
                         [](const ::testing::TestParamInfo<Environment>& info) { return info.param.name; });

// ---- which charsets are bridged ---------------------------------------------------

TEST(NeedsBridge, EveryCharsetButGbkAndPlainAscii)
{
    const std::array<std::pair<const char*, bool>, 10> table{{
        {"UTF-8", true},
        {"utf8", true},
        {"GB18030", true},
        {"ISO-8859-1", true},
        {"GBK", false},
        {"gbk", false},
        {"CP936", false},
        {"ANSI_X3.4-1968", false},
        {"US-ASCII", false},
        {"ascii", false},
    }};
    for (const auto& [charset, bridged] : table) {
        EXPECT_EQ(platform::needs_bridge(charset), bridged) << charset;
    }
}

}  // namespace
