// builtin_charsets.h: the conversions the bridge makes by itself, the same
// on every platform.
//
// GBK is the program's GBK by the tables the build makes from the build
// machine's iconv (gbk_table.h), so it has exactly the characters that
// iconv's GBK has there; a malformed unit follows
// bytes::gbk_malformed_length.
//
// UTF-8 is read as glibc's iconv reads it, so typed bytes read as they did
// through iconv: a lead byte 0xC2-0xDF, 0xE0-0xEF, 0xF0-0xF7, 0xF8-0xFB or
// 0xFC-0xFD starts a sequence of 2, 3, 4, 5 or 6 bytes; one whose bytes are
// all there but do not make a character (a byte that is no continuation,
// an overlong form, a surrogate, anything past U+10FFFF, every five- or
// six-byte one) is malformed, one byte at a time; one cut off at the end
// waits for its rest as long as every byte there is a continuation byte.
#pragma once

#include <memory>

#include "console/charset.h"

namespace console {

// GBK straight into UTF-8 with the screen's substitutions, and UTF-8
// straight into GBK with the keyboard's (charset.h): a loop over the
// bytes each, with no code points between.
Converter gbk_to_utf8();
Converter utf8_to_gbk();

// The built-in GBK one character at a time, for a bridge by way of code
// points.
std::unique_ptr<Characters> table_gbk();

}  // namespace console
