// The real executable under a file size limit (RLIMIT_FSIZE, POSIX only).
#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/session.h"

namespace {

using support::utf8;

TEST(Process, AFileSizeLimitIsAReportedFailureNotAKill)
{
    // The seed book does not fit: the write fails, is reported, and the
    // program goes on to its menu and exits normally.
    support::ProcessOptions options;
    options.input = "6\n";
    options.file_size_limit = 100;
    const support::ProcessResult r = support::run_process(options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(utf8(r.out).substr(0, utf8(support::open_failed_line()).size()), utf8(support::open_failed_line()));
}

}  // namespace
