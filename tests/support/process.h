// process.h: running the real executable as a separate process.
//
// The program runs in a fresh temporary directory with the given bytes on a
// pipe as standard input (closed after them) and a pipe as standard output,
// which is read with a time stamp for every chunk that arrives.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Chunk {
    std::chrono::steady_clock::duration at;  // since the start
    std::string bytes;
};

struct ProcessResult {
    std::string out;
    std::vector<Chunk> chunks;
    std::optional<std::string> file;  // a.txt afterwards
    int exit_status = -1;              // -1 unless it exited normally
    bool timed_out = false;
    std::chrono::steady_clock::duration elapsed{};
};

struct ProcessOptions {
    std::string input;
    bool close_stdin = true;  // false: standard input stays open until the end
    std::vector<std::string> env;  // NAME=VALUE, added to a minimal environment
    std::chrono::seconds timeout{30};
    long file_size_limit = -1;  // bytes (RLIMIT_FSIZE) when not -1
};

// The path of the built executable.
std::string phonebook_path();
ProcessResult run_process(const ProcessOptions& options);

}  // namespace support
