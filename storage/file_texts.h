// file_texts.h: the data file's texts by name, as GBK bytes.
//
// The readable source is file_texts.inc; the build converts it to GBK
// literals. The two head lines end with their line feed.
#pragma once

#include <string_view>

namespace file_texts {

#define TEXT(name, literal) inline constexpr std::string_view name{literal};
#include "file_texts_gbk.inc"
#undef TEXT

}  // namespace file_texts
