// temp_dir.cpp: making and removing a test's directory.
#include "tests/support/temp_dir.h"

#include <random>
#include <stdexcept>
#include <string>

namespace support {

namespace fs = std::filesystem;

namespace {

constexpr int attempts = 100;
constexpr std::string_view name_characters = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 6;

}  // namespace

TempDir::TempDir(std::string_view prefix)
{
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, name_characters.size() - 1);
    for (int i = 0; i < attempts; ++i) {
        std::string name(prefix);
        name += '-';
        for (std::size_t j = 0; j < suffix_length; ++j) {
            name += name_characters[pick(random)];
        }
        // Making the directory is the atomic step: false when the name is taken.
        if (fs::create_directory(base / name)) {
            path_ = base / name;
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
            return;
        }
    }
    throw std::runtime_error("no temporary directory can be made under " + base.string());
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken away our rights to clean up: give them back.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

}  // namespace support
