// lookup.h: the name dialogue and the match rule shared by dial, modify
// and delete.
//
// The dialogue drops at most five bytes of what is left of the menu
// choice's line (normally just its line feed), prints the operation's
// prompt as a line and reads the whole typed name line from there on, so
// nothing of it stays pending: "3 abcdefgh" drops " abcd" and looks for
// "efgh". A row carries a name when its name column
// (bytes 9-17, ending early at a line feed or the row's end, trailing
// spaces dropped) equals the typed name with its trailing spaces dropped.
// An empty name matches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The whole typed name, trailing spaces and line end dropped; nullopt at
// the end of input. A line with more than spaces past the name read's
// bound is longer than any name column: it comes back empty.
std::optional<std::string> name_dialogue(std::string_view prompt);
bool name_matches(int row, std::string_view name);
