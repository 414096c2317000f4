// fuzz_target.cpp: the libFuzzer entry. Every input is one whole run of the
// program (see harness.h); a broken check is a crash, so libFuzzer keeps the
// input that broke it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Outcome outcome =
        fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
    if (outcome.problems.empty()) {
        return 0;
    }
    for (const std::string& problem : outcome.problems) {
        std::fprintf(stderr, "phonebook check failed: %s\n", problem.c_str());
    }
    std::abort();
}
