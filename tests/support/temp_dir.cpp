// temp_dir.cpp: making and removing a test's directory.
#include "support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <string>

namespace support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix)
{
    // create_directory makes a new directory or reports that the name is
    // taken, so a name is never shared, on every platform.
    static std::mt19937_64 random{std::random_device{}()};
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int tries = 100;
    for (int i = 0; i < tries; ++i) {
        std::string name(prefix);
        name += '-';
        for (int k = 0; k < 6; ++k) {
            name += letters[random() % letters.size()];
        }
        const fs::path candidate = fs::temp_directory_path() / name;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away our rights to clean up: give them back.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace support
