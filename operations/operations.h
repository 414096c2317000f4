// operations.h: the five functions of the menu.
// The fixed names (input, bohao, chang, shancu, printf_*): docs/design.md's glossary.
//
// Each takes this menu step's record count or, where it rewrites the book,
// the Book the step loaded, and talks through the console. At the end of
// input it returns at once, writing nothing for the missing answer. A
// failure of the data file is shown as "打开文件失败".
#pragma once

#include "storage/storage.h"

// ---- view (menu choice 1) ---------------------------------------------------

// Drops the byte after the menu choice, reads the next byte as the
// category letter (A, B or C) and lists it, or reports a wrong option.
void view_dialogue(int count);
// Print the rows whose category column holds their category, unchanged,
// and nothing else.
void printf_bangong(int count);
void printf_geren(int count);
void printf_shangwu(int count);

// ---- add (menu choice 2) ------------------------------------------------------

// Asks for the start number and the number to add and hands them to
// input(); what is not two integers drops its line and is asked again.
void add_dialogue(int count);
// Appends one record per typed entry line, numbered from start, each on
// disk as soon as it is typed (docs/design.md's add rules: limits, duplicates,
// long lines). count is this step's record count. Refused numbers, and a
// duplicate entry, are asked again; a failed append stops the add.
void input(int start, int how_many, int count);

// ---- dial, modify, delete (menu choices 3, 4, 5) ---------------------------------

// Prints the book, asks for a name and dials each of its contacts: every
// digit is flushed to the screen, then paused after. A name nobody has is
// reported, except in an empty book.
void bohao(int count);
// Asks for a name and, for each of its contacts in turn, reads a new line
// and rewrites the book with it.
void chang(storage::Book& book);
// Asks for a name and removes all its contacts in one rewrite, renumbering
// the others 1, 2, 3 ...
void shancu(storage::Book& book);
