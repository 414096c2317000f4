// texts.h: the program's texts by name, as GBK bytes.
//
// The readable source is texts.inc; the build converts it to GBK literals.
// A text printed as a line is stored without its line feed and printed with
// console::print_line.
#pragma once

#include <string_view>

namespace texts {

#define TEXT(name, literal) inline constexpr std::string_view name{literal};
#include "texts_gbk.inc"
#undef TEXT

}  // namespace texts
