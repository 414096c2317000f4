// gbk.h: expected texts stay readable. gbk() turns text written in a test's
// source (UTF-8) into the program's bytes, utf8() turns the program's bytes
// back for messages.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Throws std::runtime_error for text with no GBK form.
std::string gbk(std::string_view utf8_text);
// GBK bytes as UTF-8; a byte that is not GBK shows as \xNN.
std::string utf8(std::string_view gbk_text);

}  // namespace support
