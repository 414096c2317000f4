// windows_io.cpp: handle ownership, the write-everything loop, and GBK to
// UTF-16.
#include "platform/windows_io.h"

#include <algorithm>
#include <cstddef>

namespace windows_io {

namespace {

// Hands `text` to `write` (which writes at most the count it is given and
// returns the count it took) until all of it is taken; false as soon as a
// call takes nothing.
template <typename Char, typename Write>
bool write_every_piece(std::basic_string_view<Char> text, Write write)
{
    while (!text.empty()) {
        const DWORD taken = write(text.data(), static_cast<DWORD>(std::min<std::size_t>(text.size(), MAXDWORD)));
        if (taken == 0) {
            return false;
        }
        text.remove_prefix(taken);
    }
    return true;
}

}  // namespace

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept
{
    if (this != &other) {
        close();
        h_ = other.release();
    }
    return *this;
}

UniqueHandle::~UniqueHandle()
{
    close();
}

HANDLE UniqueHandle::release()
{
    HANDLE h = h_;
    h_ = nullptr;
    return h;
}

bool UniqueHandle::close()
{
    HANDLE h = release();
    return h == nullptr || CloseHandle(h) != 0;
}

bool write_all(HANDLE h, std::string_view bytes)
{
    return write_every_piece(bytes, [h](const char* data, DWORD size) {
        DWORD written = 0;
        return WriteFile(h, data, size, &written, nullptr) != 0 ? written : 0;
    });
}

bool write_console(HANDLE console, std::wstring_view text)
{
    return write_every_piece(text, [console](const wchar_t* data, DWORD size) {
        DWORD written = 0;
        return WriteConsoleW(console, data, size, &written, nullptr) != 0 ? written : 0;
    });
}

std::optional<std::wstring> utf16_from_gbk(std::string_view gbk)
{
    const int size = static_cast<int>(gbk.size());
    const int n = MultiByteToWideChar(gbk_code_page, MB_ERR_INVALID_CHARS, gbk.data(), size, nullptr, 0);
    if (n <= 0) {
        return std::nullopt;
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(gbk_code_page, MB_ERR_INVALID_CHARS, gbk.data(), size, out.data(), n);
    return out;
}

}  // namespace windows_io
