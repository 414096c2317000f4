// data_file_windows.cpp: the book's file system calls on Windows.
//
// Paths are GBK, the program's own text, and go to the wide-character API
// (code page 936 to UTF-16), so a directory with a Chinese name works on
// every system locale. Files are read and written as bytes: no line end is
// ever translated.
//
// Every call that changes the book holds the book's lock, a named mutex
// keyed by the real file's full path, which every copy of this program
// takes: a check of the book and the replace that follows it are one step
// for all of them. (A byte-range lock cannot serve here: the lock would
// live on the book, and Windows does not replace a file that is held open.)
// A new file exists only while its writer holds the lock, so whatever new
// file the start-up finds under the lock is a crashed run's.
//
// Another program that holds the book open without sharing it (an editor,
// a virus scanner) makes opening or replacing it fail for a while; those
// failures are retried briefly before they count.
#include "platform/data_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwctype>
#include <string>

#include "bytes.h"

namespace data_file {

namespace {

// ---- constants ------------------------------------------------------------

constexpr UINT gbk_code_page = 936;
constexpr int sharing_retries = 20;
constexpr DWORD sharing_retry_ms = 50;
constexpr DWORD lock_wait_ms = 10000;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The new file of a replace: the real file's name, this, a number of its own.
constexpr std::wstring_view new_file_marker = L".rewrite-";
constexpr std::wstring_view lock_prefix = L"Local\\phonebook-book-";
// The new file keeps these of the old file's attributes.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
constexpr std::uint64_t fnv_prime = 1099511628211ULL;

// ---- helpers --------------------------------------------------------------

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            close();
            h_ = other.h_;
            other.h_ = nullptr;
        }
        return *this;
    }
    ~Handle() { close(); }

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    // Closes now; false when the close reports an error.
    bool close()
    {
        if (h_ == nullptr) {
            return true;
        }
        HANDLE h = h_;
        h_ = nullptr;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_ = nullptr;
};

std::wstring wide(std::string_view gbk)
{
    if (gbk.empty()) {
        return {};
    }
    const int size = static_cast<int>(gbk.size());
    const int n = MultiByteToWideChar(gbk_code_page, 0, gbk.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(gbk_code_page, 0, gbk.data(), size, out.data(), n);
    return out;
}

bool is_transient(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Retries `attempt` while it fails with a sharing or lock violation, a
// while at most; true once it succeeds.
template <typename Attempt>
bool retrying(Attempt attempt)
{
    for (int i = 0;; ++i) {
        if (attempt()) {
            return true;
        }
        if (!is_transient(GetLastError()) || i == sharing_retries) {
            return false;
        }
        Sleep(sharing_retry_ms);
    }
}

// A file on disk: no device (NUL, CON, a COM port), no pipe, no directory.
bool is_regular(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens the book; an invalid handle when it cannot be opened or is not a
// regular file.
Handle open_book(const std::wstring& path, DWORD access, DWORD disposition)
{
    Handle file;
    const bool opened = retrying([&] {
        file = Handle(CreateFileW(path.c_str(), access, share_all, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
    });
    if (!opened || !is_regular(file.get())) {
        return {};
    }
    return file;
}

bool write_all(HANDLE h, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
        DWORD written = 0;
        if (WriteFile(h, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::optional<std::string> read_all(HANDLE h)
{
    std::string bytes;
    std::array<char, bytes::read_chunk> chunk{};
    for (;;) {
        DWORD n = 0;
        if (ReadFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) == 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(chunk.data(), n);
    }
}

// The file that `path` stands for: the end of its links when it exists,
// else the full name; either way an absolute path.
std::wstring real_path(const std::wstring& path)
{
    const Handle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.valid()) {
        const DWORD n = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
        if (n > 0) {
            std::wstring real(n, L'\0');
            const DWORD len = GetFinalPathNameByHandleW(file.get(), real.data(), n, FILE_NAME_NORMALIZED);
            if (len > 0 && len < n) {
                real.resize(len);
                return real;
            }
        }
    }
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    std::wstring full(n, L'\0');
    const DWORD len = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(len < n ? len : 0);
    return full.empty() ? path : full;
}

// The book's lock: held from construction until destruction, when locked().
// A lock left by a program that died is taken over (an abandoned mutex).
class BookLock {
public:
    explicit BookLock(const std::wstring& real)
    {
        // Case and the long-path prefix aside, one file has one name here.
        std::wstring key = real;
        if (key.rfind(L"\\\\?\\", 0) == 0) {
            key.erase(0, 4);
        }
        std::uint64_t hash = fnv_offset;
        for (const wchar_t c : key) {
            hash = (hash ^ static_cast<std::uint64_t>(std::towupper(c))) * fnv_prime;
        }
        std::array<wchar_t, 17> hex{};
        for (std::size_t i = 0; i < 16; ++i) {
            hex[i] = L"0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xFU];
        }
        const std::wstring name = std::wstring(lock_prefix) + hex.data();
        mutex_ = Handle(CreateMutexW(nullptr, FALSE, name.c_str()));
        if (mutex_.valid()) {
            const DWORD waited = WaitForSingleObject(mutex_.get(), lock_wait_ms);
            locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        }
    }
    BookLock(const BookLock&) = delete;
    BookLock& operator=(const BookLock&) = delete;
    ~BookLock()
    {
        if (locked_) {
            ReleaseMutex(mutex_.get());
        }
    }
    bool locked() const { return locked_; }

private:
    Handle mutex_;
    bool locked_ = false;
};

std::wstring directory_of(const std::wstring& real)
{
    const std::size_t slash = real.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : real.substr(0, slash + 1);
}

// Creates a new file of this process's own next to the real file; the
// handle is invalid when none can be made.
Handle create_new_file(const std::wstring& real, DWORD attributes, std::wstring& name)
{
    static unsigned serial = 0;
    for (;;) {
        name = real + std::wstring(new_file_marker) + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(serial++);
        Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (file.valid() || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
}

// Removes the new file unless it was moved into place.
class RemovedUnlessKept {
public:
    explicit RemovedUnlessKept(const std::wstring& path) : path_(path) {}
    RemovedUnlessKept(const RemovedUnlessKept&) = delete;
    RemovedUnlessKept& operator=(const RemovedUnlessKept&) = delete;
    ~RemovedUnlessKept()
    {
        if (!kept_) {
            DeleteFileW(path_.c_str());
        }
    }
    void keep() { kept_ = true; }

private:
    const std::wstring& path_;
    bool kept_ = false;
};

}  // namespace

// ---- public functions -----------------------------------------------------

std::optional<std::string> read(std::string_view path)
{
    const Handle file = open_book(wide(path), GENERIC_READ, OPEN_EXISTING);
    if (!file.valid()) {
        return std::nullopt;
    }
    return read_all(file.get());
}

bool create(std::string_view path, std::string_view bytes)
{
    const std::wstring name = wide(path);
    const BookLock lock(real_path(name));
    if (!lock.locked()) {
        return false;
    }
    Handle file = open_book(name, GENERIC_WRITE, CREATE_ALWAYS);
    if (!file.valid()) {
        return false;
    }
    const bool written = write_all(file.get(), bytes);
    return file.close() && written;
}

bool append(std::string_view path, std::string_view record, std::string_view head)
{
    const std::wstring name = wide(path);
    const BookLock lock(real_path(name));
    if (!lock.locked()) {
        return false;
    }
    Handle file = open_book(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    LARGE_INTEGER size{};
    if (!file.valid() || GetFileSizeEx(file.get(), &size) == 0) {
        return false;
    }
    std::string bytes;
    if (size.QuadPart == 0) {
        bytes += head;
    } else {
        LARGE_INTEGER last{};
        last.QuadPart = size.QuadPart - 1;
        char c = '\n';
        DWORD n = 0;
        if (SetFilePointerEx(file.get(), last, nullptr, FILE_BEGIN) == 0 ||
            ReadFile(file.get(), &c, 1, &n, nullptr) == 0) {
            return false;
        }
        if (n == 1 && c != '\n') {
            bytes += '\n';  // never glue a record onto an unfinished line
        }
    }
    bytes += record;
    // On a disk that fills up, or a write that fails part-way, the file is
    // cut back to its old size: no torn record stays behind.
    const bool written = SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN) != 0 &&
                         write_all(file.get(), bytes) && FlushFileBuffers(file.get()) != 0;
    if (!written) {
        SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN);
        SetEndOfFile(file.get());
        FlushFileBuffers(file.get());
    }
    return file.close() && written;
}

bool replace(std::string_view path, std::string_view as_loaded, std::string_view bytes)
{
    const std::wstring real = real_path(wide(path));
    const BookLock lock(real);
    if (!lock.locked()) {
        return false;
    }
    // A book the user made read-only is theirs to keep.
    const DWORD attributes = GetFileAttributesW(real.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    {
        const Handle current = open_book(real, GENERIC_READ, OPEN_EXISTING);
        if (!current.valid()) {
            return false;
        }
        const std::optional<std::string> now = read_all(current.get());
        if (!now || *now != as_loaded) {
            return false;  // changed since it was loaded: that change stays
        }
    }
    std::wstring next;
    Handle file = create_new_file(real, FILE_ATTRIBUTE_NORMAL | (attributes & kept_attributes), next);
    if (!file.valid()) {
        return false;
    }
    RemovedUnlessKept cleanup(next);
    if (!write_all(file.get(), bytes) || FlushFileBuffers(file.get()) == 0 || !file.close()) {
        return false;
    }
    const bool moved = retrying([&] {
        if (MoveFileExW(next.c_str(), real.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            return true;
        }
        // A book held open by another program refuses its replacement with
        // this too: worth the same retries.
        if (GetLastError() == ERROR_ACCESS_DENIED) {
            SetLastError(ERROR_SHARING_VIOLATION);
        }
        return false;
    });
    if (!moved) {
        return false;
    }
    cleanup.keep();
    return true;
}

void remove_stale_new_file(std::string_view path)
{
    const std::wstring real = real_path(wide(path));
    const BookLock lock(real);
    if (!lock.locked()) {
        return;
    }
    const std::wstring pattern = real + std::wstring(new_file_marker) + L"*";
    const std::wstring dir = directory_of(real);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // Only a plain file can be one a replace left; anything else is the user's.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            DeleteFileW((dir + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
}

}  // namespace data_file
