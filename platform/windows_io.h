// windows_io.h: the few Win32 helpers the console, the standard streams and
// the data file are built on (Windows builds only).
//
// UniqueHandle owns a handle and closes it when it goes out of scope (an
// INVALID_HANDLE_VALUE counts as none); close() lets a writer check the
// close itself. write_all and write_console hand over the whole text, piece
// by piece as the call takes it; both report failure by their result.
// utf16_from_gbk converts the program's GBK by code page 936.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace windows_io {

// GBK, the program's text.
inline constexpr UINT gbk_code_page = 936;

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    ~UniqueHandle();

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    HANDLE release();
    // Closes now; false when the close reports an error.
    bool close();

private:
    HANDLE h_ = nullptr;
};

// WriteFile until every byte is written; false on an error or a write
// that takes nothing (a closed pipe, a full disk).
bool write_all(HANDLE h, std::string_view bytes);
// WriteConsoleW likewise.
bool write_console(HANDLE console, std::wstring_view text);

// The UTF-16 of `gbk`; nullopt when it is empty (no caller has an empty
// text to convert) or holds bytes that are no character of code page 936.
std::optional<std::wstring> utf16_from_gbk(std::string_view gbk);

}  // namespace windows_io
