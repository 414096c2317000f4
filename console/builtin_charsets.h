// builtin_charsets.h: the two charsets the bridge converts by itself, in
// runs, the same on every platform.
//
// builtin_gbk: the program's GBK by the tables the build makes from the
// build machine's iconv (gbk_table.h), so it has exactly the characters
// that iconv's GBK has there; a malformed unit follows
// bytes::gbk_malformed_length.
//
// builtin_utf8: UTF-8 as glibc's iconv reads and writes it, so typed bytes
// read as they did through iconv: a lead byte 0xC2-0xDF, 0xE0-0xEF,
// 0xF0-0xF7, 0xF8-0xFB or 0xFC-0xFD starts a sequence of 2, 3, 4, 5 or 6
// bytes; one whose bytes are all there but do not make a character (a byte
// that is no continuation, an overlong form, a surrogate, anything past
// U+10FFFF, every five- or six-byte one) is malformed, one byte at a time;
// one cut off at the end waits for its rest as long as every byte there is
// a continuation byte.
#pragma once

#include <memory>

#include "console/charset.h"

namespace console {

std::unique_ptr<Charset> builtin_gbk();
std::unique_ptr<Charset> builtin_utf8();

}  // namespace console
