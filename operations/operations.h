// operations.h: the five functions of the menu.
//
// Each takes the record count of the current menu step (rows 1 to count of
// storage::per hold the book as just loaded) or, where it rewrites the data
// file, the book that step loaded, and talks to the user through the
// console. When a read finds the end of input the operation returns at
// once, having written nothing for the answer that never came; the menu
// loop sees console::ended() and stops. Failures of the data file are shown
// as "打开文件失败" and no success message follows.
#pragma once

#include "storage/storage.h"

// ---- view (menu choice 1) ---------------------------------------------------

// Drops the one byte after the menu choice (normally its line feed), asks
// for a category letter (A, B or C, upper case) and reads it as the next
// byte, then lists it, or reports a wrong option without a line feed.
void view_dialogue(int count);
// Print the rows whose category column (bytes 56-61) holds their category,
// unchanged; nothing else, not even when no row is printed.
void printf_bangong(int count);
void printf_geren(int count);
void printf_shangwu(int count);

// ---- add (menu choice 2) ------------------------------------------------------

// Asks for the start number and the number to add, shows the record
// count, reads the two numbers and hands them to input(). Input that is not
// two integers drops its line, is reported and read again.
void add_dialogue(int count);
// Appends one record per typed entry line, numbered from start, each
// reaching the file as soon as it is typed. Numbers are refused and read
// again while start + how_many > 15, while the book would pass 14 records
// (count, what this call added, how_many) or while start is too wide for
// the number column. An entry whose phone digits are those of a loaded or
// an already added record is not written; new numbers are read and the
// add starts over. A record line is the number column, the first 99 bytes
// of the typed line (one fewer where the 99th starts a character that the
// cut would split) and one line feed, so a line of up to 98 bytes is
// written whole; the rest of a longer line is dropped. A file that cannot
// be appended to stops the add with "打开文件失败". count is this step's
// record count.
void input(int start, int how_many, int count);

// ---- dial, modify, delete (menu choices 3, 4, 5) ---------------------------------

// Prints the book, asks for a name and dials every contact of that name:
// each phone digit is flushed to the screen, then a pause follows it. The
// not-found message follows a name that no row carries, but not in an
// empty book, where the dial says nothing after the name.
void bohao(int count);
// Asks for a name and, for every contact of that name in row order, reads
// a whole new record line and rewrites the data file with it.
void chang(storage::Book& book);
// Asks for a name and removes every contact of that name from the data
// file in one rewrite, renumbering the others 1, 2, 3 ...
void shancu(storage::Book& book);
