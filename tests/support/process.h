// process.h: running the real executable as a separate process (fork and
// exec in process_posix.cpp, CreateProcessW in process_windows.cpp).
//
// The program runs in a fresh working directory of its own with the given
// bytes on a pipe as standard input (closed after them) and a pipe as
// standard output, which is read with a time stamp for every chunk that
// arrives. It may run inside a wrapper command (a tracer, say), and under a
// file size or address-space limit (POSIX only, both). Later pieces of
// input can wait for a text to show on standard output and change the
// directory first, as a second user would while the program waits for its
// input. Failures to set the run up throw std::runtime_error.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace support {

// Where a wrapper may write a file of its own, relative to the working
// directory: outside it, in a directory private to the run.
inline constexpr const char* wrapper_output_path = "../wrapper-output";

struct Chunk {
    std::chrono::steady_clock::duration at;  // since the start
    std::string bytes;
};

struct ProcessResult {
    std::string out;
    std::vector<Chunk> chunks;
    std::optional<std::string> file;  // a.txt afterwards
    std::set<std::string> left;       // the names in the working directory afterwards
    std::optional<std::string> wrapper_output;  // what the wrapper wrote at wrapper_output_path
    int exit_status = -1;             // -1 unless it exited normally
    int signal = 0;                   // the signal that ended it, if one did
    bool timed_out = false;
    std::chrono::steady_clock::duration elapsed{};
    // When standard input was closed, since the start (the end if never).
    std::chrono::steady_clock::duration input_closed_at{};
    // For each step whose input was given: the time just before its first
    // byte was written, since the start. The program can have read none of
    // it sooner.
    std::vector<std::chrono::steady_clock::duration> steps_given_at;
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
    long address_space_limit = -1;  // bytes (RLIMIT_AS) when not -1
    // When not empty: this command runs, with the executable's path as its
    // last argument (its first element is a path, as find_program gives).
    std::vector<std::string> wrapper;
    std::vector<ProcessStep> steps;  // written after `input`, in order
    // Run here instead of a fresh directory; it is left in place.
    std::optional<std::filesystem::path> dir;
    // Runs with the directory before the program starts.
    std::function<void(const std::filesystem::path& dir)> setup = {};
    // false: ProcessResult::file is not read (a book too large to hold).
    bool read_book = true;
};

// The path of the built executable.
inline std::string phonebook_path()
{
    return PHONEBOOK_EXE;
}

// The first executable of that name on the PATH.
std::optional<std::string> find_program(const std::string& name);

ProcessResult run_process(const ProcessOptions& options);

// For the runners: the run's working directory, options.dir or a fresh
// `book` directory in `scratch` (whose parent is private to the run too:
// the place for a wrapper's own file), once options.setup has run with it.
std::filesystem::path run_dir(const ProcessOptions& options, std::optional<TempDir>& scratch);

}  // namespace support
