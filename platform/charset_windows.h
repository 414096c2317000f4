// charset_windows.h: the console bridge's two charsets on Windows (Windows
// builds only).
//
// gbk_charset: the program's GBK through the code page 936 calls
// (MultiByteToWideChar, WideCharToMultiByte). It keeps to the same
// characters as the POSIX bridge's GBK: the code page's extras that GBK
// lacks (the private-use area, 0xFF) count as no character, and no other
// character is taken for a look-alike ("best fit").
//
// utf16_charset: UTF-16 in the byte order of the console's wide-character
// calls (little-endian). A high surrogate at the end of the bytes waits for
// its other half; a surrogate without its partner is taken for U+FFFD, the
// one cell the console shows for it. It writes the first plane only, all
// that GBK has: a code point past it has no form.
#pragma once

#include <memory>

#include "console/charset.h"

namespace platform {

std::unique_ptr<console::Characters> gbk_charset();
std::unique_ptr<console::Characters> utf16_charset();

}  // namespace platform
