// files.h: whole files and directory listings, for the tests and the fuzz
// harness. Standard C++ only.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace support {

// The bytes of a regular file (a symlink is followed); nullopt when there
// is none or it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);
// Replaces the file's bytes (makes it when it is not there).
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The names in a directory; empty when it cannot be read.
std::set<std::string> names_in(const std::filesystem::path& dir);
// Dates the file's last write two minutes back, so that the program takes
// it for a new file nobody writes any more, as it does a killed save's.
void make_old(const std::filesystem::path& path);

}  // namespace support
