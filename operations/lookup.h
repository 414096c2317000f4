// lookup.h: the name dialogue and the match rule of dial, modify and
// delete.
//
// The dialogue drops at most five bytes left of the menu choice's line,
// prints the prompt and reads a whole line from there as the name ("3
// abcdefgh" looks for "efgh"), trailing spaces dropped. An empty name
// matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Prints `prompt` and reads the name: nullopt at the end of input, empty
// when the line holds more than spaces past the name read's bound.
std::optional<std::string> name_dialogue(std::string_view prompt);
// Whether row `row`'s name column, trailing spaces dropped, is `name`.
bool name_matches(int row, std::string_view name);
