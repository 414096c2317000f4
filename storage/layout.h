// layout.h: the byte layout of the data file, defined once.
//
// A record line is one contact in fixed byte columns (a GBK Chinese
// character counts two bytes):
//
//   bytes  0-8   number column: a space, the number in decimal, spaces
//   bytes  9-17  name, padded with spaces
//   bytes 18-28  eleven phone digits, then five spaces (29-33)
//   bytes 34-55  e-mail address, padded with spaces
//   bytes 56-61  category name ("办公类", "个人类", "商务类")
//   byte  62     line feed
//
// The entry line that the user types when adding is the same line without
// its number column, so its offsets are these minus number_width.
#pragma once

#include <cstddef>

namespace layout {

// ---- the data file --------------------------------------------------------

inline constexpr const char* file_name = "a.txt";

// ---- record columns -------------------------------------------------------

inline constexpr std::size_t number_offset = 0;
inline constexpr std::size_t number_width = 9;
inline constexpr std::size_t name_offset = 9;
inline constexpr std::size_t name_width = 9;
inline constexpr std::size_t phone_offset = 18;
inline constexpr std::size_t phone_digits = 11;
inline constexpr std::size_t phone_width = 16;  // digits and five spaces
inline constexpr std::size_t email_offset = 34;
inline constexpr std::size_t email_width = 22;
inline constexpr std::size_t category_offset = 56;
inline constexpr std::size_t category_width = 6;
inline constexpr std::size_t record_length = 63;  // a complete line, line feed included

static_assert(name_offset == number_offset + number_width);
static_assert(phone_offset == name_offset + name_width);
static_assert(email_offset == phone_offset + phone_width);
static_assert(category_offset == email_offset + email_width);
static_assert(record_length == category_offset + category_width + 1);

// ---- the columns the readers take (storage::field) ----------------------------

struct Column {
    std::size_t offset;
    std::size_t width;
};

inline constexpr Column name{name_offset, name_width};
inline constexpr Column phone{phone_offset, phone_digits};  // the digits, not the spaces after them
inline constexpr Column category{category_offset, category_width};

// ---- the typed entry line (add) -----------------------------------------------

// The entry line is the record line without its number column.
inline constexpr Column entry_phone{phone_offset - number_width, phone_digits};

// ---- the table and the reads ------------------------------------------------

inline constexpr std::size_t table_rows = 15;      // row 0 is never used
inline constexpr std::size_t max_records = table_rows - 1;
inline constexpr std::size_t row_size = 100;       // 99 bytes of text and a zero
inline constexpr std::size_t row_text_max = row_size - 1;
inline constexpr std::size_t inform_size = 1000;
inline constexpr std::size_t file_line_read_max = inform_size - 1;
inline constexpr std::size_t typed_line_max = 99;  // replacement and entry lines
inline constexpr std::size_t header_lines = 2;     // banner and column header
// A line of the file longer than this, its line end included, ends the
// table: it and all after it are kept by a rewrite, never loaded.
inline constexpr std::size_t table_line_max = 4096;

}  // namespace layout
