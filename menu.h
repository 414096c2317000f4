// menu.h: the menu step and the whole run, as the executable starts it.
#pragma once

// One menu step: clears the screen (when clear is set), shows the menu,
// reads the choice, loads the book, prints the record count, runs the
// chosen operation and asks whether to go on. True when the user answered
// "0".
bool menu_select(bool clear);

// The whole program on the bound console: seeds the data file, then runs
// menu steps until one ends. When the seeding fails, its message stays on
// the screen: the first step does not clear it, every later one clears as
// always. Ends the last line on a screen (console::end_last_line) and
// flushes all output. Always returns 0.
int run_phonebook();
