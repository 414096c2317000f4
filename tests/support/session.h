// session.h: running the whole program in this process, as the user would.
//
// A session binds the console to scripted input and a recording output,
// records every pause instead of sleeping, and runs the program in a fresh
// temporary directory, which it removes afterwards. Expected texts stay
// readable: gbk() turns Chinese written in the test source (UTF-8) into the
// program's bytes, utf8() turns the program's bytes back for messages.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace support {

std::string gbk(std::string_view utf8_text);
// GBK bytes as UTF-8; a byte that is not GBK shows as \xNN.
std::string utf8(std::string_view gbk_text);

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

struct Run {
    std::vector<Step> steps;
    // Runs in the fresh directory before the program starts.
    std::function<void()> setup = {};
    // Whether standard output is a terminal, which clearing blanks.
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
// One piece of input, written readable; converted with gbk().
Session run_text(std::string_view input_utf8);

// Files in the current directory.
std::optional<std::string> read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// ---- the book as the program writes it, built from readable text ------------

std::string banner_line();      // GBK, with its line feed
std::string header_line();      // GBK, with its line feed
std::string seed_record(int i);  // 1 to 3, GBK, with its line feed
std::string seed_book();         // banner, header, three seeds: 299 bytes
// The menu screen up to and including the choice prompt.
std::string menu_screen();
std::string continue_prompt();   // with its leading and trailing line feed
std::string view_question();     // the category question, as a line
std::string not_found_line();    // the not-found message, as a line
// A record line in the layout: number column, name, phone, e-mail, category.
std::string record(int number, std::string_view name_utf8, std::string_view phone,
                   std::string_view email, std::string_view category_utf8);

}  // namespace support
