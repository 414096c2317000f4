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

#include "storage/layout.h"

namespace storage {

// ---- the table ------------------------------------------------------------

using Row = std::array<char, layout::row_size>;
extern std::array<Row, layout::table_rows> per;
// Line buffer each data-file line passes through on its way into a row.
extern std::array<char, layout::inform_size> inform;

// What a load found in the data file, as far as a rewrite needs it: the
// table stands for `count` records, and every byte of the file that the
// table does not hold has to reach the new book unchanged.
struct Book {
    // Where one line stands in `file`, its line feed included.
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;  // 0: the row is not in the file
    };

    int count = 0;                               // rows 1 to count
    std::string file;                            // the file's bytes
    std::array<Span, layout::table_rows> lines;  // row j's line in `file`
    std::size_t past_table = 0;                  // the lines no load takes in

    // Row j's line as the file holds it; empty when it is not in the file.
    std::string_view line(int j) const;
    // The lines past the 14th record, unchanged.
    std::string_view rest() const;
};

// ---- seeding and loading ----------------------------------------------------

// Creates "a.txt" anew: banner line, header line and the three seed
// records (299 bytes). Whatever the file held is lost, on purpose. Also
// removes new files that an interrupted rewrite left behind. False when
// the file could not be created or written.
bool solve();

// Reads "a.txt" into rows 1.. of `per` and returns the book with its
// record count: the first two lines are skipped, every further line is a
// record, at most 14. A line longer than a row holds is cut on a character
// boundary and still ends with a line feed; its rest is not another record.
// A last line without a line feed stays so. NUL bytes are dropped. nullopt,
// and the table unchanged, when the file cannot be opened or read.
std::optional<Book> load();

// ---- writing ----------------------------------------------------------------

// Appends one record line (which ends with a line feed) to "a.txt". If the
// file's last line lacks its line feed, one is written first, so the
// record is never glued onto it; a missing or empty file gets the banner
// and the header line first, so that the record is one a load finds. On
// true the record is on disk. False when the file cannot be opened or
// written; the file then ends as it did.
bool append_record(std::string_view line);

// Replaces "a.txt", the file `book` was loaded from, with: the banner
// line, the header line, the given rows of `per` (1 to 14) in the order
// given, each ended by a line feed, then the book's lines past the table,
// unchanged, so that no record a load could not take in is ever dropped. A
// row still as the load made it is written as its line's bytes in the file
// (a line longer than a row keeps its tail), a row that only got a new
// number column as those bytes behind that column, any other row as its
// text. On true `book` describes the new file: its bytes, and the lines of
// the rows written.
//
// Never leaves a half-written book (see data_file::replace). On false (a
// row outside 1 to 14; the file is not a plain file, may not be written,
// cannot be found behind its symlink or no longer holds `book.file`; the
// replace fails) the data file is exactly as it was and `book`
// unchanged.
bool rewrite(Book& book, const std::vector<int>& rows);

// Writes `number` into row j's number column in its 9-byte form (" %-8d")
// when the column holds a number: spaces and one optionally signed run of
// digits anywhere in its 9 bytes, with no digit right after them. False,
// and the row unchanged, when it holds anything else or the number does
// not fit.
bool renumber_row(int j, int number);

// ---- record text helpers ----------------------------------------------------

// The text of row j up to its terminator.
std::string_view row_text(int j);
// The bytes of a record line (or a typed entry line) in the given column,
// ending early where the line ends: at its line feed or its last byte. A
// line too short for the column yields fewer bytes, or none.
std::string_view field(std::string_view line, layout::Column column);
// The same for row j.
std::string_view field(int j, layout::Column column);
// What a load puts in a row for a line of the file (its line feed optional).
std::string loaded_row(std::string_view line);
// Stores a line as row j, NUL bytes dropped. A line too long for a row is
// cut on a character boundary and ends with a line feed; any other keeps
// its line feed, or its lack of one.
void set_row(int j, std::string_view line);
// The number column of a record line: a space, the number in decimal and
// spaces up to its 9 bytes (" %-8d"); wider when the number needs it.
std::string number_column(int number);
// Adds the banner line and the header line, what every book starts with.
void add_book_head(std::string& book);

}  // namespace storage
