// temp_dir.h: a fresh directory of a test's own under the temporary
// directory (TMPDIR), removed with everything in it when it goes.
//
// Shared by the tests and the fuzz harness; standard C++ only.
#pragma once

#include <filesystem>
#include <string_view>

namespace support {

class TempDir {
public:
    // prefix names the directory ("PREFIX-XXXXXX", private to its owner);
    // throws when none can be made.
    explicit TempDir(std::string_view prefix);
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace support
