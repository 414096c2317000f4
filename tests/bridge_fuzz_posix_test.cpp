// The bridge's fuzz corpus replayed: every input its fuzzer kept and the
// hand-made seeds, through the same checks, on every `make test`; and the
// harness's reading of an input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fuzz/bridge_harness.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

void replay(const char* name)
{
    const fs::path dir = fs::path(PHONEBOOK_FUZZ_DIR) / name;
    const std::set<std::string> files = support::names_in(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::optional<std::string> input = support::read_file(dir / file);
        ASSERT_TRUE(input);
        for (const std::string& problem : fuzz::check_bridge(*input)) {
            ADD_FAILURE() << problem;
        }
    }
}

TEST(BridgeFuzzReplay, Seeds)
{
    replay("bridge_seeds");
}

TEST(BridgeFuzzReplay, MinimisedCorpus)
{
    replay("bridge_corpus");
}

}  // namespace
