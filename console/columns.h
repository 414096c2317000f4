// columns.h: how many screen columns a terminal gives one character, the
// same on every platform.
//
// 0 for combining marks, joiners, variation selectors, tag characters and
// the like; 2 for Hangul, CJK ideographs and most emoji; 1 for the rest,
// control and unassigned code points included.
#pragma once

namespace console {

int columns(char32_t code);

}  // namespace console
