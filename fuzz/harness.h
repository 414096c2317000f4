// harness.h: one whole run of the program on hostile bytes, and the checks
// that must hold after it, whatever the bytes were.
//
// The same function serves the libFuzzer target (built with clang) and the
// replay and cut-input tests (built with the rest of the suite), so every
// input the fuzzer ever kept is run again by `make test`.
//
// An input is split at every marker line "--a.txt--\n" into pieces that
// alternate: standard input, a data file body, standard input, a data file
// body, ... A data file body is put in place, behind the banner and header
// lines, the first time the program waits at a menu prompt after the
// standard input before it has been used up: between two menu steps, right
// before the next step loads the book. Standard input is handed over one
// byte per read, so the harness sees every step boundary.
//
// The program runs in this process in a scratch directory of the harness's
// own, with a fresh table and console; the dial's pauses are counted, not
// slept. At the end, the program returned 0 and left no file beside a.txt;
// at every menu step and at the end:
//   - a.txt exists and starts with the banner line and the header line;
//   - every line the program wrote ends with a line feed and is at most
//     109 bytes with it, the longest record an add writes (lines of a body
//     the harness put in place are excused while they stand unchanged);
//   - no record vanished in a step beyond one per "删除成功！" or
//     "修改成功！" that the step printed, and none appeared beyond one per
//     "添加成功！" or "修改成功！" (records are compared without their number
//     column, as the program loads them).
// A broken check is reported in Outcome::problems, never thrown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// ---- constants --------------------------------------------------------------

inline constexpr std::string_view file_marker = "--a.txt--\n";

// ---- types ------------------------------------------------------------------

struct Outcome {
    int status = -1;
    std::string out;                  // every byte on standard output
    std::optional<std::string> file;  // a.txt after the run
    std::size_t pauses = 0;
    // waits[i]: bytes on standard output when the program first asked for
    // byte i of standard input (the pieces joined); the last entry is the
    // request that found the end, if one came.
    std::vector<std::size_t> waits;
    std::vector<std::string> problems;  // empty when every check held
};

// ---- public functions -------------------------------------------------------

// Runs the whole program on one input and checks it. Never throws for
// anything the program does; a harness that cannot make its scratch
// directory throws std::runtime_error.
Outcome run(std::string_view input);

// The checks of one step on their own: before and after are a.txt at two
// step boundaries, printed is what the program wrote between them, placed
// the body the harness last put in place (its lines are excused while they
// stand unchanged). One message per broken check.
std::vector<std::string> check_step(std::string_view before, std::string_view after,
                                    std::string_view printed, std::string_view placed);

// The pieces of an input, split at the marker: even indexes are standard
// input, odd ones data file bodies.
std::vector<std::string_view> split(std::string_view input);

}  // namespace fuzz
