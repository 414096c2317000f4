// book_file.h: what seeding, loading, the append and the rewrite share on
// an open data file (storage's own).
#pragma once

#include <string>
#include <string_view>

#include "storage/data_file.h"
#include "storage/storage.h"

namespace storage {

// Reads the head of an open book into `book` (all but the table): its
// count, the bytes up to the end of the table, each row's line in them,
// and the stamp. False on a read error.
bool read_head(data_file::File& file, Book& book);

// Whether a record of `book`, as a load stores it in a row, has the phone
// digits `phone`.
bool holds_phone(const Book& book, std::string_view phone);

// Whether the open file is still the one `book` was read from (stamp and
// head).
bool unchanged(data_file::File& file, const Book& book);

// The line end a book gets from the program: CR LF in a CR LF book.
std::string_view line_end(bool crlf);

// Ends a line that the program writes with the book's line end, in place.
void end_line(std::string& line, bool crlf);

// Adds the banner line and the header line, what every book starts with.
void add_book_head(std::string& book, bool crlf);

}  // namespace storage
