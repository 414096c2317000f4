// bridge_fuzz_target.cpp: the libFuzzer entry for the charset bridge. Every
// input is one stream and its cuts (see bridge_harness.h); a broken check is
// a crash, so libFuzzer keeps the input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/bridge_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> problems =
        fuzz::check_bridge(std::string_view(reinterpret_cast<const char*>(data), size));
    if (problems.empty()) {
        return 0;
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "bridge check failed: %s\n", problem.c_str());
    }
    std::abort();
}
