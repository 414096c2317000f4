// other_session_windows.cpp: a program outside the tests' own Wine prefix.
#include "tests/support/other_session_windows.h"

#include <windows.h>

#include <stdexcept>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wine_unix.h"

namespace support {

namespace fs = std::filesystem;

// Starts a program through a shell script and talks to it by files in a directory private to the
// run: `ready` tells that it is up, `in` takes its input, `out` holds its output and `status`
// marks its end. The constructor returns only once `ready` exists and `in` is open, so input can
// be written straight after it. The other waits poll those files as well.
std::string quoted_word(const std::string& word)
{
    return "\"" + word + "\"";
}

std::string exe_in_other_prefix()
{
    const std::optional<std::string> exe = unix_path(phonebook_path());
    if (!exe) {
        throw std::runtime_error("Wine gives no Unix path");
    }
    return std::string(PHONEBOOK_OTHER_WINE) + " " + quoted_word(*exe);
}

OtherSession::OtherSession(const fs::path& book_dir, const std::string& command) : run_("phonebook-other")
{
    const std::optional<std::string> run = unix_path(run_.path());
    const std::optional<std::string> book = unix_path(book_dir);
    if (!run || !book) {
        throw std::runtime_error("Wine gives no Unix path");
    }
    // The paths are quoted to stay one word each; the command goes last and unquoted, so that it
    // splits into words of its own.
    if (!start_unix("/bin/sh " + quoted_word(PHONEBOOK_OTHER_SESSION) + " " + quoted_word(*run) + " " +
                    quoted_word(*book) + " " + command)) {
        throw std::runtime_error("the other session cannot be started");
    }
    if (!wait_until([&] { return fs::exists(run_.path() / "ready"); })) {
        throw std::runtime_error("the other session did not start");
    }
    // OPEN_EXISTING makes a missing `in` an error instead of creating a plain file that nobody
    // reads.
    in_ = windows_io::UniqueHandle(CreateFileW((run_.path() / "in").c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                               nullptr));
    if (!in_.valid()) {
        throw std::runtime_error("the other session's input cannot be opened");
    }
}

void OtherSession::write(const std::string& bytes)
{
    windows_io::write_all(in_.get(), bytes);
}

bool OtherSession::wait_for(const std::string& text)
{
    return wait_until([&] {
        const std::size_t at = out().find(text, seen_);
        if (at == std::string::npos) {
            return false;
        }
        // Moving past the match keeps the next wait from finding it again: in "ab> ab> ", two
        // waits for "> " leave seen_ at 4, then 8.
        seen_ = at + text.size();
        return true;
    });
}

std::optional<std::string> OtherSession::finish()
{
    if (!wait_until([&] { return fs::exists(run_.path() / "status"); })) {
        return std::nullopt;
    }
    return out();
}

std::string OtherSession::out() const
{
    return read_file(run_.path() / "out").value_or("");
}

}  // namespace support
