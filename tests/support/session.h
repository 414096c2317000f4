// session.h: running the whole program in this process, as the user would.
//
// A session binds the console to scripted input and a recording output,
// records every pause instead of sleeping, and runs the program in a fresh
// temporary directory, which it removes afterwards. It brings the expected
// texts (expected.h) and the file helpers (files.h) along.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/expected.h"
#include "tests/support/files.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace support {

// A fresh temporary directory that is the working directory while it
// lives; removed with everything in it afterwards.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    std::filesystem::path old_;
    TempDir dir_;
};

// One piece of standard input. It is handed to the program only when the
// program has used up everything before it and waits for more, and just
// before that, `before` runs (with the session's directory as the working
// directory): the place to change a.txt between two menu steps.
struct Step {
    std::string input;
    std::function<void()> before = {};
};

// A step whose input comes after the book is put in place as a.txt: the
// first step of a session on a book of the test's own.
Step with_book(std::string book_bytes, std::string input);

struct Run {
    std::vector<Step> steps;
    // Runs in the fresh directory before the program starts.
    std::function<void()> setup = {};
    // Whether standard output is a terminal, which clearing blanks and
    // whose last line the program ends.
    bool terminal = false;
};

struct PauseMark {
    std::size_t output_size;  // bytes on standard output when the pause began
};

struct Session {
    std::string out;                  // every byte on standard output
    std::optional<std::string> file;  // a.txt after the run, if it exists
    std::vector<PauseMark> pauses;
    int status = -1;
};

Session run(const Run& r);
// One piece of input, given as GBK bytes.
Session run_gbk(std::string_view input);

}  // namespace support
