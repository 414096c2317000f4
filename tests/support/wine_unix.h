// wine_unix.h: what a Windows test under Wine asks of the Unix machine
// under it (Windows builds only): a path's Unix name, and a Unix command
// run to its end. Wine starts a Unix program from CreateProcessW, but gives
// no handle to wait on, so the command tells its end through a file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace support {

// The Unix path of a path; nullopt where this is no Wine.
std::optional<std::string> unix_path(const std::filesystem::path& path);

// Starts `command_line` (its program's Unix path first, its words split
// as Windows splits them: by blanks, with double quotes around a word that
// has blanks) without waiting; false when it cannot be started.
bool start_unix(const std::string& command_line);

// A path quoted for the shell.
std::string shell_quoted(const std::string& path);

// Runs `script` (without double quotes) with /bin/sh and waits for its end
// (up to 60 s): its standard output, or nullopt when it failed or did not
// end.
std::optional<std::string> run_unix(const std::string& script);

// Waits up to 60 s for `done` to hold, asking every 10 ms: false when it
// never did.
bool wait_until(const std::function<bool()>& done);

}  // namespace support
