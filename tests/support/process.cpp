// process.cpp: what both runners of the real executable share.
#include "tests/support/process.h"

namespace support {

std::filesystem::path run_dir(const ProcessOptions& options, std::optional<TempDir>& scratch)
{
    if (!options.dir) {
        scratch.emplace("phonebook-proc");
        std::filesystem::create_directory(scratch->path() / "book");
    }
    std::filesystem::path dir = options.dir ? *options.dir : scratch->path() / "book";
    if (options.setup) {
        options.setup(dir);
    }
    return dir;
}

}  // namespace support
