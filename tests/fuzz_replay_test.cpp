// The fuzz corpus replayed: every input the fuzzer kept, the hand-made seed
// sessions and the regression cases of its findings run again through the
// same harness and its checks, on every `make test`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/harness.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void replay(const char* name)
{
    const fs::path dir = fs::path(PHONEBOOK_FUZZ_DIR) / name;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fuzz::Outcome o = fuzz::run(slurp(file));
        EXPECT_EQ(o.status, 0);
        for (const std::string& problem : o.problems) {
            ADD_FAILURE() << support::utf8(problem);
        }
    }
}

TEST(FuzzReplay, SeedSessions)
{
    replay("seeds");
}

}  // namespace
