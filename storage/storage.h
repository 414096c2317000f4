// storage.h: the data file "a.txt", the contact table and its loading.
//
// Storage reports, it never prints: every function says by its result
// whether the file could be used, and the caller decides what the user sees.
//
// The table `per` holds one record line per row, rows 1 to 14, each a
// zero-terminated byte string that ends with its line feed (only the file's
// last line may lack it, as it stands in the file); every byte after the
// terminator is zero, so a fixed-offset reader past the end of a short row
// sees zero bytes. Row 0 is never used.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_file.h"
#include "storage/layout.h"

namespace storage {

// ---- the table ------------------------------------------------------------

using Row = std::array<char, layout::row_size>;
extern std::array<Row, layout::table_rows> per;
// Line buffer each data-file line passes through on its way into a row.
extern std::array<char, layout::inform_size> inform;

// What a load found in the data file, as far as a rewrite needs it: the
// table stands for `count` records; the file's bytes past `head` were never
// read and reach a new book unchanged.
struct Book {
    // Where one line stands in `head`, its line end included.
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;  // 0: the row is not in the file
    };
    // What the operation did to a row since the load (set_row, renumber_row).
    enum class Change { none, renumbered, replaced };

    int count = 0;                                 // rows 1 to count
    std::string head;                              // the file's bytes up to the end of the table
    std::array<Span, layout::table_rows> lines;    // row j's line in `head`
    std::array<Change, layout::table_rows> changes{};
    data_file::Stamp stamp;                        // the file as loaded
    bool crlf = false;                             // the banner line ends in CR LF
    bool whole = false;                            // nothing lies past the table

    // Row j's line as the file holds it; empty when it is not in the file.
    std::string_view line(int j) const;
};

// ---- seeding and loading ----------------------------------------------------

// Makes "a.txt" the seed book: banner line, header line and the three seed
// records (299 bytes), whatever it held, on purpose. Removes the leftovers
// of rewrites that were killed. False when the file could not be opened,
// locked or written.
bool solve();

// Reads the banner, the header and at most 14 record lines of "a.txt" into
// rows 1.. of `per` and returns the book. A line longer than
// layout::table_line_max ends the table; a line longer than a row is cut
// on a character boundary in its row and still ends with a line feed. A
// last line without a line feed stays so; NUL bytes are dropped. nullopt,
// and the table unchanged, when the file cannot be opened, locked or read.
std::optional<Book> load();

// ---- writing ----------------------------------------------------------------

// Appends one record line (ending with a line feed) to "a.txt": after a
// line end when the last line lacks one, after the banner and the header
// line when the file is missing or empty, with CR LF in a CR LF book. On
// true the record is on disk. False, and the file as it was, when it cannot
// be opened, locked or written, or when the book as it stands has no room
// for another record that a load would take in.
bool append_record(std::string_view line);

// Replaces "a.txt", the file `book` was loaded from, with the banner line,
// the header line, the given rows (1 to 14) in that order and then the
// file's bytes past the table. A row the operation left alone is written
// as its line in the file, a renumbered one as its new number column and
// the rest of that line, a replaced one as its text; each ends with the
// book's line end. On true `book` describes the new file. False, with the
// book unchanged on disk and in `book`, for a row outside 1 to 14, a file
// that cannot be opened, locked or replaced, or one that changed since the
// load.
bool rewrite(Book& book, const std::vector<int>& rows);

// Replaces row j with `line` (see set_row) and marks it replaced.
void replace_row(Book& book, int j, std::string_view line);

// Writes `number` into row j's number column in its 9-byte form (" %-8d")
// when the column holds a number: spaces and one optionally signed run of
// digits anywhere in its 9 bytes, with no digit right after them. False,
// and the row unchanged, when it holds anything else or the number does
// not fit.
bool renumber_row(Book& book, int j, int number);

// ---- record text helpers ----------------------------------------------------

// The text of row j up to its terminator.
std::string_view row_text(int j);
// The bytes of a record line (or a typed entry line) in the given column,
// ending early where the line ends: at its line feed or its last byte. A
// line too short for the column yields fewer bytes, or none.
std::string_view field(std::string_view line, layout::Column column);
// The same for row j.
std::string_view field(int j, layout::Column column);
// Stores a line as row j, NUL bytes dropped. A line too long for a row is
// cut on a character boundary and ends with a line feed; any other keeps
// its line feed, or its lack of one.
void set_row(int j, std::string_view line);
// The number column of a record line: a space, the number in decimal and
// spaces up to its 9 bytes (" %-8d"); wider when the number needs it.
std::string number_column(int number);

}  // namespace storage
