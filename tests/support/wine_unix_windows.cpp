// wine_unix_windows.cpp: Unix paths and commands from under Wine.
#include "tests/support/wine_unix.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace support {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

namespace {

constexpr auto poll_pause = std::chrono::milliseconds(10);
constexpr auto unix_timeout = std::chrono::seconds(60);

}  // namespace

// Wine's kernel32 exports a function that Windows' own lacks, so finding it is also the test for
// Wine.
std::optional<std::string> unix_path(const fs::path& path)
{
    using Convert = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel == nullptr ? nullptr : GetProcAddress(kernel, "wine_get_unix_file_name");
    if (found == nullptr) {
        return std::nullopt;
    }
    char* name = reinterpret_cast<Convert>(reinterpret_cast<void*>(found))(fs::absolute(path).c_str());
    if (name == nullptr) {
        return std::nullopt;
    }
    std::string out(name);
    // Wine allocates the name on the process heap and leaves it to the caller to free, hence the
    // copy first.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

bool start_unix(const std::string& command_line)
{
    // CreateProcessW may write into its command line, so it needs a mutable buffer.
    std::wstring wide = fs::path(command_line).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    return CreateProcessW(L"Z:\\bin\\sh", wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info) != 0;
}

std::string shell_quoted(const std::string& path)
{
    std::string out = "'";
    for (const char c : path) {
        // A single quote can't be escaped inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::optional<std::string> run_unix(const std::string& script)
{
    const TempDir run("phonebook-unix");
    const std::optional<std::string> at = unix_path(run.path());
    if (!at) {
        return std::nullopt;
    }
    const std::string out = shell_quoted(*at + "/out");
    // Appending .new after the closing quote still gives the shell one word: '/t/status'.new.
    const std::string status = shell_quoted(*at + "/status");
    // The end is told by the status file, written whole by a rename.
    const std::string body = "(" + script + ") </dev/null >" + out + " 2>&1; echo $? >" + status + ".new; mv " +
                             status + ".new " + status;
    // The double quotes keep the body one argument for sh; one inside the script would end it
    // early. A failed start skips the wait.
    if (!start_unix("/bin/sh -c \"" + body + "\"") ||
        !wait_until([&] { return fs::exists(run.path() / "status"); })) {
        return std::nullopt;
    }
    // echo writes the exit status and a line feed, so a script ending with 3 leaves "3\n" and its
    // output is dropped.
    if (read_file(run.path() / "status") != "0\n") {
        return std::nullopt;
    }
    // Error output is in here too, because of 2>&1.
    return read_file(run.path() / "out");
}

bool wait_until(const std::function<bool()>& done)
{
    const clock::time_point deadline = clock::now() + unix_timeout;
    // The condition is asked before the deadline is checked, so it is tried at least once and
    // again after the last pause.
    while (!done()) {
        if (clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll_pause);
    }
    return true;
}

}  // namespace support
