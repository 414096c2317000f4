// bridge_harness.h: the terminal's charset bridge on hostile bytes, both
// ways, and the checks that must hold whatever the bytes were (POSIX
// builds: the bridge to a UTF-8 terminal, built in, against references
// through iconv).
//
// An input is read as:
//   - byte 0: the direction; even is the keyboard (UTF-8 to GBK), odd the
//     screen (GBK to UTF-8);
//   - byte 1: how many cut lengths follow, modulo 16;
//   - that many bytes: the lengths of the pieces the stream is fed in,
//     taken in turn and over again until the stream is used up (a length
//     of 0 feeds an empty piece);
//   - the rest: the stream. Missing bytes count as none.
// The same function serves the libFuzzer target and the test that replays
// its corpus.
//
// The checks:
//   - the pieces fed one by one, then the end of the stream, give exactly
//     what the whole stream in one call and its end give;
//   - keyboard: every line of the stream that is valid UTF-8 becomes as many
//     GBK bytes as it fills screen columns, counting a character with a GBK
//     form by its GBK bytes and any other by the columns the C library's
//     wcwidth gives it in C.UTF-8 (none, one or two; an unprintable one
//     counts one);
//   - screen: the output is valid UTF-8, and every input byte is accounted
//     for: a GBK character as itself, every other byte as one U+FFFD, a
//     lead byte before an ASCII byte alone (the ASCII byte stands for
//     itself), a pair with a second byte above ASCII as two;
//   - ASan and UBSan, in the fuzz build.
// A broken check is returned as a problem, never thrown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

std::vector<std::string> check_bridge(std::string_view input);

}  // namespace fuzz
