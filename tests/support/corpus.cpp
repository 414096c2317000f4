// corpus.cpp: replaying a fuzz corpus.
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "tests/support/files.h"

namespace support {

// Feeds each file of one corpus directory to the check and turns every returned problem into a
// test failure. An empty or unreadable directory fails too, so a wrong path can't pass unnoticed;
// the trace names the file at fault.
void replay(const char* name, const CorpusCheck& check)
{
    const std::filesystem::path dir = std::filesystem::path(PHONEBOOK_FUZZ_DIR) / name;
    const std::set<std::string> files = names_in(dir);
    ASSERT_FALSE(files.empty()) << dir;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::optional<std::string> input = read_file(dir / file);
        ASSERT_TRUE(input);
        for (const std::string& problem : check(*input)) {
            ADD_FAILURE() << problem;
        }
    }
}

}  // namespace support
