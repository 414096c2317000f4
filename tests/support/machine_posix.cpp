// machine_posix.cpp: mounts, a full disk and traces for the process tests.
#include "tests/support/machine.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include "tests/support/process.h"

namespace support {

namespace fs = std::filesystem;

// Prepares the machine around a program run and reads back what happened. The wrapper builders
// only return argument lists, for the caller to put before the program's own command, and give
// nullopt when the tool is not found. Tracing goes through a file: stopped_after extends the
// command of traced, stopped_in polls the file it writes, and calls_in parses the text of such a
// trace.
std::optional<std::vector<std::string>> as_user(unsigned uid, const std::vector<unsigned>& groups)
{
    if (uid == ::geteuid() && groups.empty()) {
        return std::vector<std::string>{};
    }
    const std::optional<std::string> setpriv = find_program("setpriv");
    if (!setpriv) {
        return std::nullopt;
    }
    const std::string id = std::to_string(uid);
    std::string group_list;
    for (const unsigned g : groups) {
        group_list += (group_list.empty() ? "" : ",") + std::to_string(g);
    }
    // Groups 5 and 7 give --groups=5,7; with none, --clear-groups drops the supplementary groups
    // inherited from the caller.
    return std::vector<std::string>{*setpriv, "--reuid=" + id, "--regid=" + id,
                                    groups.empty() ? "--clear-groups" : "--groups=" + group_list};
}

std::optional<int> fs_setting(const std::string& name)
{
    std::ifstream in("/proc/sys/fs/" + name);
    int value = 0;
    // A missing file and a value that is no integer both fail here.
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

void fill_up(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const std::string block(4096, 'f');
    // A short write near the end still counts as progress; the loop ends at the next write, which
    // fails with nothing left.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

SmallTmpfs::SmallTmpfs(const fs::path& at) : at_(at)
{
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    // MNT_DETACH takes the mount out of the tree even while something still has a file open on it.
    if (mounted_) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}

std::optional<std::vector<std::string>> traced(const std::string& calls, const fs::path& trace)
{
    const std::optional<std::string> strace = find_program("strace");
    if (!strace) {
        return std::nullopt;
    }
    // With -f and -o, strace begins each line with the pid, which stopped_in needs.
    return std::vector<std::string>{*strace, "-f", "-qq", "-o", trace.string(), "-e", "trace=" + calls};
}

std::optional<std::vector<std::string>> stopped_after(const std::string& calls, int nth, const fs::path& trace)
{
    std::optional<std::vector<std::string>> wrapper = traced(calls, trace);
    if (wrapper) {
        // A signal injected at a call is delivered once the call has been made.
        wrapper->insert(wrapper->end(), {"-e", "inject=" + calls + ":signal=STOP:when=" + std::to_string(nth)});
    }
    return wrapper;
}

std::optional<pid_t> stopped_in(const fs::path& trace, std::chrono::seconds bound)
{
    constexpr auto poll_pause = std::chrono::milliseconds(10);
    constexpr std::string_view stopped = " --- stopped by SIGSTOP ---";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The trace is read from its start on every pass, and at least once even with a bound of zero.
    do {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) {
            if (line.ends_with(stopped)) {
                // stol stops at the first character after the digits, so only the leading pid is
                // converted.
                return static_cast<pid_t>(std::stol(line));
            }
        }
        std::this_thread::sleep_for(poll_pause);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<Call> calls_in(const std::string& trace)
{
    std::vector<Call> calls;
    std::istringstream lines(trace);
    for (std::string text; std::getline(lines, text);) {
        // For "123 openat(AT_FDCWD) = 3", start is at the "o" and paren at the bracket, which
        // gives the name "openat". Exit lines begin with "+++" and signal lines with "---" after
        // the pid, hence the two character tests below.
        const std::size_t start = text.find_first_not_of("0123456789 ");
        const std::size_t paren = text.find('(', start);
        if (start == std::string::npos || paren == std::string::npos || text[start] == '+' ||
            text[start] == '-') {
            continue;
        }
        calls.push_back({text.substr(start, paren - start), text.substr(start)});
    }
    return calls;
}

}  // namespace support
