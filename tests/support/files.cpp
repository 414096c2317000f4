// files.cpp: whole files and directory listings.
#include "tests/support/files.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace support {

namespace fs = std::filesystem;

// Moves whole files as raw bytes, in binary mode both ways so that line feeds are not translated
// on Windows. A path that cannot be opened gives nullopt from read_file and an empty set from
// names_in, whereas make_old throws when the time cannot be set.
std::optional<std::string> read_file(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    // When opening fails, ec is set and the iterator equals the end, so the body never runs.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

void make_old(const fs::path& path)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
}

}  // namespace support
