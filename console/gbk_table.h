// gbk_table.h: where the tables of GBK's characters keep each one. The
// build fills them from the build machine's iconv (tools/gbk_table.cpp);
// the built-in GBK charset reads them (builtin_charsets.cpp).
//
// Decoding: every lead byte (0x81-0xFE) has a row of a slot for each
// second byte, and every byte from 0x80 on alone has a slot; a slot holds
// the UTF-8 form of the character, its two or three bytes from the lowest
// up, with their number in the top byte; 0 where there is none, as for
// every second byte that is no trail byte (0x40-0xFE but 0x7F).
// Encoding: the code points below U+10000 in blocks of 64; a block's number
// says where its GBK codes are (block 0 holds none), a code being one byte
// below 0x100 and two, lead byte first, above; 0 where GBK has none. One
// range of code points, passed_first to passed_last, becomes no bytes at
// all, as iconv passes over them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace gbk_table {

inline constexpr unsigned high_first = 0x80;  // the first byte that is not ASCII
inline constexpr unsigned lead_first = 0x81;
inline constexpr unsigned lead_last = 0xFE;
inline constexpr unsigned trail_first = 0x40;
inline constexpr unsigned trail_last = 0xFE;
inline constexpr unsigned trail_gap = 0x7F;  // inside the trail bytes' range, yet none
inline constexpr std::size_t trails = trail_last - trail_first;  // the range less the gap
inline constexpr unsigned row_bits = 8;
inline constexpr std::size_t row = std::size_t{1} << row_bits;  // a slot for every second byte
inline constexpr std::size_t pair_slots = (lead_last - lead_first + 1) * row;
inline constexpr std::size_t single_slots = 0x100 - high_first;
inline constexpr char32_t encoded_end = 0x10000;  // GBK has nothing from here on
inline constexpr unsigned block_bits = 6;
inline constexpr std::size_t block_size = std::size_t{1} << block_bits;
inline constexpr std::size_t blocks = encoded_end >> block_bits;
inline constexpr unsigned utf8_length_shift = 24;  // where a slot keeps its length

static_assert(bytes::is_gbk_lead(lead_first) && bytes::is_gbk_lead(lead_last) && !bytes::is_gbk_lead(lead_last + 1));

// A second byte's place among the trail bytes, or `trails` when it is no
// trail byte.
constexpr std::size_t trail_column(unsigned trail)
{
    if (trail < trail_first || trail > trail_last || trail == trail_gap) {
        return trails;
    }
    return trail - trail_first - (trail > trail_gap ? 1 : 0);
}

constexpr std::size_t pair_slot(unsigned lead, unsigned trail)
{
    return ((lead - lead_first) << row_bits) | trail;
}

}  // namespace gbk_table
