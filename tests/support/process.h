// process.h: running the real executable as a separate process.
//
// The program runs in a fresh temporary directory (or one the caller keeps)
// with the given bytes on a pipe as standard input (closed after them) and
// a pipe as standard output, which is read with a time stamp for every
// chunk that arrives. Later pieces of input can wait for a text to show on
// standard output and change the directory first, as a second user would
// while the program waits for its input.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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
    // When standard input was closed, since the start (timeout if never).
    std::chrono::steady_clock::duration input_closed_at{};
};

// A piece of input given only once `after` has shown on standard output
// (past where the previous piece's wait ended) and `before` has run with
// the program's directory. A wait that times out ends the run.
struct ProcessStep {
    std::string after;
    std::function<void(const std::filesystem::path& dir)> before = {};
    std::string input;
};

struct ProcessOptions {
    std::string input;
    bool close_stdin = true;  // false: standard input stays open until the end
    std::vector<std::string> env;  // NAME=VALUE, added to a minimal environment
    std::chrono::seconds timeout{30};
    long file_size_limit = -1;  // bytes (RLIMIT_FSIZE) when not -1
    std::vector<ProcessStep> steps;  // written after `input`, in order
    // The command that runs the program, its path appended (strace, setpriv).
    std::vector<std::string> wrapper;
    // Run here instead of a fresh directory, which is then left in place.
    std::optional<std::filesystem::path> dir;
    // Runs with the directory before the program starts.
    std::function<void(const std::filesystem::path& dir)> setup = {};
};

// The path of the built executable.
std::string phonebook_path();
ProcessResult run_process(const ProcessOptions& options);

}  // namespace support
