// other_session_windows.h: a program that runs outside the tests' own Wine
// prefix, as one in another session or on another machine would (Windows
// builds under Wine only): started by tests/other_session.sh, fed through a
// FIFO, its output read from a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/windows_io.h"
#include "tests/support/temp_dir.h"

namespace support {

class OtherSession {
public:
    // Runs `command` (Unix words, as start_unix splits them) with `book_dir`
    // as its working directory; throws std::runtime_error when it cannot.
    OtherSession(const std::filesystem::path& book_dir, const std::string& command);

    void write(const std::string& bytes);
    // Waits until `text` shows past where the last wait ended.
    bool wait_for(const std::string& text);
    // Its output, once it has ended; nullopt when it does not end in time.
    std::optional<std::string> finish();
    // A directory of the run's own, outside the book's.
    const std::filesystem::path& run_dir() const { return run_.path(); }

private:
    std::string out() const;

    TempDir run_;
    windows_io::UniqueHandle in_;
    std::size_t seen_ = 0;
};

// The command that runs phonebook.exe in the other Wine prefix.
std::string exe_in_other_prefix();

// A word for start_unix: double quotes around it.
std::string quoted_word(const std::string& word);

}  // namespace support
