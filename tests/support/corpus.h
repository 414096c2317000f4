// corpus.h: a fuzz corpus replayed through its harness's checks on every
// `make test`.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace support {

// What a harness finds wrong with one input, readable; empty when nothing.
using CorpusCheck = std::function<std::vector<std::string>(const std::string& input)>;

// Runs `check` on every file of fuzz/<name> in name order and fails the
// current test for each problem, and when the directory has no file.
void replay(const char* name, const CorpusCheck& check);

}  // namespace support
