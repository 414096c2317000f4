// gbk_posix.cpp: the conversions between readable text and the program's bytes, by iconv.
#include "tests/support/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace support {

namespace {

// Runs text through iconv in pieces of up to 256 output bytes, for both directions of the
// conversion. What was converted before a stop is appended first, then the stop is judged: a full
// buffer just goes round again, while bad input either throws or is escaped. gbk() is the strict
// direction, utf8() the lenient one.
std::string convert(std::string_view text, const char* to, const char* from, bool escape_bad)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    std::string out;
    std::string in(text);
    char* src = in.data();
    std::size_t left = in.size();
    while (left > 0) {
        char buf[256];
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            if (!escape_bad) {
                iconv_close(cd);
                throw std::runtime_error("text has no form in " + std::string(to));
            }
            char esc[8];
            // On such a stop src is at the start of the bad sequence. One byte is escaped and
            // skipped, so 0xFF shows as \xFF and conversion resumes at the next byte.
            std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(*src));
            out += esc;
            ++src;
            --left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string gbk(std::string_view utf8_text)
{
    return convert(utf8_text, "GBK", "UTF-8", false);
}

std::string utf8(std::string_view gbk_text)
{
    return convert(gbk_text, "UTF-8", "GBK", true);
}

}  // namespace support
