// columns.h: how many screen columns a terminal gives one character.
//
// 0 for the characters that fill none: combining marks, joiners, variation
// selectors, tag characters and the like; 2 for the wide ones: Hangul,
// CJK ideographs, most emoji; 1 for every other character, control and
// unassigned code points included. The same table on every platform, so a
// typed line substitutes alike everywhere.
#pragma once

namespace console {

int columns(char32_t code);

}  // namespace console
