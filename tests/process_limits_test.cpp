// The real executable under a file size limit (RLIMIT_FSIZE, POSIX only).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/gbk.h"
#include "tests/support/process.h"
#include "tests/support/session.h"

namespace {

using support::utf8;

TEST(Process, AFileSizeLimitIsAReportedFailureNotAKill)
{
    // The seed book does not fit: the write fails, is reported, the book
    // keeps what it held, and the program goes on to its menu and exits
    // normally.
    const struct {
        const char* label;
        std::optional<std::string> before;
    } cases[] = {
        {"no book", std::nullopt},
        {"a book shorter than the limit", support::gbk("我的通讯录\n 1  李四\n")},
    };
    constexpr long limit = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        support::ProcessOptions options;
        options.input = "6\n";
        options.file_size_limit = limit;
        options.setup = [&](const std::filesystem::path& dir) {
            if (c.before) {
                support::write_file(dir / "a.txt", *c.before);
            }
        };
        const support::ProcessResult r = support::run_process(options);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(utf8(r.out).substr(0, utf8(support::open_failed_line()).size()), utf8(support::open_failed_line()));
        EXPECT_EQ(utf8(r.file.value_or("<no a.txt>")), utf8(c.before.value_or("")));
    }
}

}  // namespace
