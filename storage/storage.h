// storage.h: the data file "a.txt", the contact table and its loading.
// The fixed names (solve, per, inform): docs/design.md's glossary.
//
// Storage reports and never prints: each result says whether the file could
// be used. The table `per` holds rows 1 to 14 (row 0 is unused), each a
// zero-terminated record line, zero-filled after its terminator.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/data_file.h"
#include "storage/layout.h"

namespace storage {

// ---- the table ------------------------------------------------------------

using Row = std::array<char, layout::row_size>;
extern std::array<Row, layout::table_rows> per;
// Line buffer each data-file line passes through on its way into a row.
extern std::array<char, layout::inform_size> inform;

// What a load found, as far as a rewrite needs it: the table holds `count`
// records, and the file's bytes past `head` reach a new book unchanged.
struct Book {
    // Where one line stands in `head`, its line end included.
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;  // 0: the row is not in the file
    };
    // What the operation did to a row since the load (replace_row, renumber_row).
    enum class Change { none, renumbered, replaced };

    int count = 0;                                 // rows 1 to count
    std::string head;                              // the file's bytes up to the end of the table
    std::array<Span, layout::table_rows> lines;    // row j's line in `head`
    std::array<Change, layout::table_rows> changes{};
    data_file::Stamp stamp;                        // the file as loaded

    // Row j's line as the file holds it; empty when it is not in the file.
    std::string_view line(int j) const;
    // The banner line ends in CR LF.
    bool crlf() const;
    // Nothing lies past the table.
    bool whole() const { return stamp.size == head.size(); }
};

// ---- seeding and loading ----------------------------------------------------

// Makes "a.txt" the seed book (banner, header line, three seeds: 299
// bytes), whatever it held, and removes what killed rewrites left. False
// when it cannot be opened, locked or written.
bool solve();

// Reads at most 14 record lines of "a.txt" into rows 1.. of `per` (as
// set_row stores them) and returns the book; a line longer than
// layout::table_line_max ends the table. nullopt, and the table unchanged,
// when the file cannot be opened, locked or read.
std::optional<Book> load();

// ---- writing ----------------------------------------------------------------

// How an append ended.
enum class Appended {
    done,       // the record is on disk
    duplicate,  // a record of the book has its phone digits: nothing written
    failed,     // not written: see append_record
};

// Appends a record line (ending with a line feed) to "a.txt", after a line
// end where the last line lacks one, after a fresh head where the file is
// missing or empty, with CR LF in a CR LF book. The book is read under the
// exclusive lock, as it stands then: duplicate when `phone` is not empty
// and one of its records, as a load would store it, has those phone
// digits. failed, and the file as it was, when it cannot be opened, locked
// or written, or a load would not take one more record in.
Appended append_record(std::string_view line, std::string_view phone);

// Replaces "a.txt" with its head, the given rows (1 to 14) in that order
// and the bytes past the table; each row is written by `book.changes`
// (untouched: its line as the file holds it). True: `book` describes the
// new file. False, with the book unchanged on disk and in `book`, for a
// row outside 1 to 14, a file that cannot be opened, locked or replaced,
// or one that changed since the load.
bool rewrite(Book& book, const std::vector<int>& rows);

// Replaces row j with `line` (see set_row) and marks it replaced.
void replace_row(Book& book, int j, std::string_view line);

// Writes `number` into row j's number column (" %-8d") and marks it
// renumbered, when the column holds spaces and one optionally signed
// number and is the file's own. False, and the row unchanged, when it
// holds anything else or the number does not fit in 9 bytes.
bool renumber_row(Book& book, int j, int number);

// ---- record text helpers ----------------------------------------------------

// The text of row j up to its terminator.
std::string_view row_text(int j);
// The bytes of a record or entry line in the given column, ending early at
// its line feed or its end: fewer bytes, or none, on a short line.
std::string_view field(std::string_view line, layout::Column column);
// The same for row j.
std::string_view field(int j, layout::Column column);
// Stores a line as row j, NUL bytes dropped. A line too long for a row is
// cut on a character and ends with a line feed; any other keeps its line
// end, or its lack of one.
void set_row(int j, std::string_view line);
// " %-8d": the 9-byte number column, wider when the number needs it.
std::string number_column(int number);

}  // namespace storage
