// gbk_windows.cpp: the conversions between readable text and the program's
// bytes, by the code page calls (UTF-8 and 936), with the same characters
// as the POSIX side's GBK: no private-use extras, no best-fit look-alikes.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "bytes.h"
#include "tests/support/gbk.h"

namespace support {

namespace {

// Converts through UTF-16, the form the code page calls require in the middle. The GBK side goes
// one character at a time, so a failure can be pinned to its character: gbk() throws on it, utf8()
// writes an escape and carries on. Both directions refuse private-use characters by the same test.
constexpr UINT gbk_code_page = 936;

bool is_private_use(wchar_t c)
{
    return c >= 0xE000 && c <= 0xF8FF;
}

std::wstring from_utf8(std::string_view text)
{
    const int size = static_cast<int>(text.size());
    // The first call only measures, the second fills a string of that size. Empty text also
    // measures 0, so only a 0 for non-empty text means invalid UTF-8.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0 && !text.empty()) {
        throw std::runtime_error("text is no UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

std::string to_utf8(std::wstring_view wide)
{
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace

std::string gbk(std::string_view utf8_text)
{
    std::string out;
    for (const wchar_t c : from_utf8(utf8_text)) {
        char bytes[2];
        BOOL used_default = FALSE;
        // A private-use character counts as failed without a call, since the code page could map
        // it. For the others, used_default reports that a substitute was written, which the
        // returned length alone would not show.
        const int n = is_private_use(c) ? 0
                                        : WideCharToMultiByte(gbk_code_page, WC_NO_BEST_FIT_CHARS, &c, 1, bytes,
                                                              sizeof bytes, nullptr, &used_default);
        if (n <= 0 || used_default != FALSE) {
            throw std::runtime_error("text has no form in GBK");
        }
        out.append(bytes, static_cast<std::size_t>(n));
    }
    return out;
}

std::string utf8(std::string_view gbk_text)
{
    std::string out;
    std::size_t i = 0;
    while (i < gbk_text.size()) {
        const auto first = static_cast<unsigned char>(gbk_text[i]);
        // A lead byte takes the next byte with it; as the last byte of the text it is tried alone,
        // so the read never passes the end.
        const std::size_t length = bytes::is_gbk_lead(first) && i + 1 < gbk_text.size() ? 2 : 1;
        wchar_t c = 0;
        const int n = MultiByteToWideChar(gbk_code_page, MB_ERR_INVALID_CHARS, gbk_text.data() + i,
                                          static_cast<int>(length), &c, 1);
        if (n == 1 && !is_private_use(c)) {
            out += to_utf8(std::wstring_view(&c, 1));
            i += length;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", first);
            out += escape;
            // Only the first byte is skipped after a failed pair, so the second is tried again as
            // the start of a character.
            ++i;
        }
    }
    return out;
}

}  // namespace support
