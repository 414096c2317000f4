// exec_posix.h: what the runners of the real executable share for execve
// (POSIX builds only).
#pragma once

#include <string>
#include <vector>

namespace support {

// The whole environment a run starts from; the run's own NAME=VALUE pairs
// follow it.
inline const std::string minimal_path = "PATH=/usr/bin:/bin";

// argv or envp for execve: pointers into `strings`, which must outlive them,
// and the closing null pointer.
inline std::vector<char*> exec_pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace support
