// data_file_windows.cpp: the book's file system calls on Windows.
//
// Paths are GBK, the program's own text, and go to the wide-character API
// (code page 936 to UTF-16), so a directory with a Chinese name works on
// every system locale. Files are read and written as bytes: no line end is
// ever translated.
//
// The lock is a named mutex keyed by the real file's full path, which every
// copy of this program takes for every open, a load's too: a load never
// sees a change half done, and a check of the book and the replace that
// follows it are one step for all of them. (A byte-range lock cannot serve
// here: it would live on the book, and Windows does not replace a file that
// is held open.) A new file exists only while its writer holds the lock, so
// whatever new file a start finds under the lock is a killed run's. A
// mutex belongs to the thread that took it: a File ends on the thread that
// opened it (and a second open on that thread does not wait for the first).
//
// Another program that holds the book open without sharing it (an editor,
// a virus scanner) makes the open fail with a sharing violation; it is
// tried again until wait_ms, the mutex's wait included, has passed.
//
// The read-only attribute is checked here before every write: a privileged
// user's CreateFileW may open such a file for writing all the same.
//
// The rename path gives the new file the book's owner, group and DACL
// (SetSecurityInfo); when that is refused, or the book has more than one
// link, or the new file cannot be made or moved, the book is rewritten in
// place. ReplaceFileW would keep more (streams, creation time), but it can
// fail half-way with the book moved aside, which a rename never does.
#include "platform/data_file.h"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows_io.h"

namespace data_file {

namespace {

using windows_io::UniqueHandle;
using windows_io::write_all;

// ---- constants ------------------------------------------------------------

constexpr DWORD sharing_retry_ms = 20;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How much of the kept bytes one step of a replace moves.
constexpr std::size_t copy_block = std::size_t{1} << 16;
// The new file of a replace: the real file's name, this, the process id, a
// dash and a serial number.
constexpr std::wstring_view new_file_marker = L".rewrite-";
constexpr std::wstring_view lock_prefix = L"Local\\phonebook-book-";
// The new file keeps these of the old file's attributes.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr SECURITY_INFORMATION kept_security =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
constexpr std::uint64_t fnv_prime = 1099511628211ULL;

// ---- helpers --------------------------------------------------------------

// The File's handles as Win32 handles, none as nullptr.
HANDLE as_handle(std::intptr_t h)
{
    return h == -1 ? nullptr : reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h)
{
    return h == nullptr ? -1 : reinterpret_cast<std::intptr_t>(h);
}

// The File keeps its real path in UTF-8, which every path converts to and
// back from unchanged.
std::wstring from_utf8(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

std::string utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// Milliseconds left until `deadline` (GetTickCount64's), 0 once past.
DWORD left_until(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// CreateFileW, tried again while another program's handle denies the
// sharing asked for, until `deadline`.
UniqueHandle open_until(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, ULONGLONG deadline)
{
    for (;;) {
        UniqueHandle file(CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = GetLastError();
        if (file.valid() || (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)) {
            return file;
        }
        const DWORD left = left_until(deadline);
        if (left == 0) {
            return file;
        }
        Sleep(std::min(left, sharing_retry_ms));
    }
}

std::optional<BY_HANDLE_FILE_INFORMATION> info_of(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == nullptr || GetFileInformationByHandle(h, &info) == 0) {
        return std::nullopt;
    }
    return info;
}

// A file on disk: no device (NUL, CON, a COM port), no pipe, no directory.
bool is_regular(HANDLE h)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(h);
    return GetFileType(h) == FILE_TYPE_DISK && info && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A book the user made read-only is theirs to keep.
bool is_read_only(HANDLE h)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(h);
    return !info || (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::uint64_t size_of(HANDLE h)
{
    LARGE_INTEGER size{};
    return h != nullptr && GetFileSizeEx(h, &size) != 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

bool seek(HANDLE h, std::uint64_t offset)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

bool cut_at(HANDLE h, std::uint64_t size)
{
    return seek(h, size) && SetEndOfFile(h) != 0;
}

bool write_at(HANDLE h, std::uint64_t offset, std::string_view bytes)
{
    return seek(h, offset) && write_all(h, bytes);
}

long read_from(HANDLE h, std::uint64_t offset, char* buffer, std::size_t size)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    constexpr std::size_t most = std::size_t{1} << 30U;
    DWORD n = 0;
    if (ReadFile(h, buffer, static_cast<DWORD>(std::min(size, most)), &n, &at) == 0) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(n);
}

// Copies `size` bytes from `from` at `offset` to `to`'s file pointer.
bool copy_out(HANDLE from, std::uint64_t offset, std::uint64_t size, HANDLE to)
{
    std::vector<char> block(copy_block);
    while (size > 0) {
        const long n = read_from(from, offset, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, copy_block)));
        if (n <= 0 || !write_all(to, std::string_view(block.data(), static_cast<std::size_t>(n)))) {
            return false;
        }
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// Moves `size` bytes within `h` from `from` to `to`, block by block, in the
// order that never overwrites a byte before it has moved.
bool move_within(HANDLE h, std::uint64_t from, std::uint64_t to, std::uint64_t size)
{
    std::vector<char> block(copy_block);
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t n = std::min<std::uint64_t>(size - done, copy_block);
        // Forwards when moving to the front, from the end when moving back.
        const std::uint64_t at = to < from ? done : size - done - n;
        const auto count = static_cast<std::size_t>(n);
        if (read_from(h, from + at, block.data(), count) != static_cast<long>(count) ||
            !write_at(h, to + at, std::string_view(block.data(), count))) {
            return false;
        }
        done += n;
    }
    return true;
}

// The file that `path` stands for: the end of its links when it exists,
// else the full name; either way an absolute path.
std::wstring real_path(const std::wstring& path)
{
    const UniqueHandle file(CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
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

// The book's mutex, not yet taken. Case and the long-path prefix aside,
// one file has one name here.
UniqueHandle book_mutex(const std::wstring& real)
{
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
    return UniqueHandle(CreateMutexW(nullptr, FALSE, name.c_str()));
}

std::wstring directory_of(const std::wstring& real)
{
    const std::size_t slash = real.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : real.substr(0, slash + 1);
}

// The file's owner, group and DACL, or none when they cannot be read.
struct Security {
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    std::unique_ptr<void, decltype(&LocalFree)> descriptor{nullptr, &LocalFree};
};

std::optional<Security> security_of(HANDLE h, SECURITY_INFORMATION what)
{
    Security s;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, what, &s.owner, &s.group, &s.dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    s.descriptor.reset(descriptor);
    return s;
}

// Gives `to` the owner, group and DACL of `from`; false when refused (the
// owner of another user's book, say).
bool same_security(HANDLE from, HANDLE to)
{
    const std::optional<Security> s = security_of(from, kept_security);
    return s && SetSecurityInfo(to, SE_FILE_OBJECT, kept_security, s->owner, s->group, s->dacl, nullptr) == ERROR_SUCCESS;
}

// The running user, as the owner of a file: the token's user, or the
// default owner it gives new files (an elevated administrator's files
// belong to the Administrators group).
bool is_running_user(PSID owner)
{
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == 0) {
        return false;
    }
    const UniqueHandle token(raw);
    std::array<std::uint8_t, 256> buffer{};
    DWORD n = 0;
    if (GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != 0 &&
        EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, owner) != 0) {
        return true;
    }
    return GetTokenInformation(token.get(), TokenOwner, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != 0 &&
           EqualSid(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner, owner) != 0;
}

// `name` has the exact form of a new file's name: the book's name, the
// marker, digits, a dash, digits.
bool is_new_file_name(std::wstring_view name, std::wstring_view book)
{
    const std::wstring prefix = std::wstring(book) + std::wstring(new_file_marker);
    if (name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    const std::wstring_view rest = name.substr(prefix.size());
    const std::size_t dash = rest.find(L'-');
    const auto digits = [](std::wstring_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    };
    return dash != std::wstring_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

// The book opened for a change, with no wait: the lock is held.
UniqueHandle reopen(const std::wstring& real)
{
    return UniqueHandle(CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A new file next to the real file, this process's own: closed, then
// deleted, unless it was moved into place.
class NewFile {
public:
    NewFile(const std::wstring& real, DWORD attributes)
    {
        static unsigned serial = 0;
        for (;;) {
            name_ = real + std::wstring(new_file_marker) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                    std::to_wstring(serial++);
            file_ = UniqueHandle(CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC | WRITE_OWNER,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr));
            if (file_.valid() || GetLastError() != ERROR_FILE_EXISTS) {
                return;
            }
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (file_.valid()) {
            file_.close();
            DeleteFileW(name_.c_str());
        }
    }
    HANDLE get() const { return file_.get(); }
    const std::wstring& name() const { return name_; }
    // It is the book now: the handle is the caller's.
    HANDLE keep() { return file_.release(); }

private:
    std::wstring name_;
    UniqueHandle file_;
};

}  // namespace

// ---- File -----------------------------------------------------------------

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, -1)), lock_(std::exchange(other.lock_, -1)), real_(std::move(other.real_))
{
}

File::~File()
{
    if (file_ != -1) {
        CloseHandle(as_handle(file_));
    }
    if (lock_ != -1) {
        ReleaseMutex(as_handle(lock_));
        CloseHandle(as_handle(lock_));
    }
}

Stamp File::stamp() const
{
    Stamp s;
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(as_handle(file_));
    FILE_BASIC_INFO basic{};
    if (!info || GetFileInformationByHandleEx(as_handle(file_), FileBasicInfo, &basic, sizeof basic) == 0) {
        return s;
    }
    s.volume = info->dwVolumeSerialNumber;
    s.id = (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32U) | info->nFileIndexLow;
    s.size = (static_cast<std::uint64_t>(info->nFileSizeHigh) << 32U) | info->nFileSizeLow;
    s.modified = basic.LastWriteTime.QuadPart;
    s.changed = basic.ChangeTime.QuadPart;
    return s;
}

long File::read(char* buffer, std::size_t size)
{
    constexpr std::size_t most = std::size_t{1} << 30U;
    DWORD n = 0;
    if (!exists()) {
        return 0;
    }
    if (ReadFile(as_handle(file_), buffer, static_cast<DWORD>(std::min(size, most)), &n, nullptr) == 0) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(n);
}

bool File::append(std::string_view bytes)
{
    const std::wstring real = from_utf8(real_);
    const bool created = !exists();
    if (created) {
        file_ = as_int(UniqueHandle(CreateFileW(real.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr))
                           .release());
    }
    const HANDLE h = as_handle(file_);
    if (h == nullptr || is_read_only(h)) {
        return false;
    }
    const std::uint64_t size = size_of(h);
    // On a disk that fills up, or a write that fails part-way, the file is
    // cut back to its old size: no torn record stays behind.
    if (write_at(h, size, bytes) && FlushFileBuffers(h) != 0) {
        return true;
    }
    cut_at(h, size);
    FlushFileBuffers(h);
    if (created) {
        CloseHandle(h);
        file_ = -1;
        DeleteFileW(real.c_str());
    }
    return false;
}

bool File::replace(std::string_view head, std::uint64_t keep_from, Sync sync)
{
    const std::wstring real = from_utf8(real_);
    const HANDLE book = as_handle(file_);
    if (book != nullptr && is_read_only(book)) {
        return false;
    }
    const std::uint64_t size = size_of(book);
    const std::uint64_t kept = keep_from < size ? size - keep_from : 0;
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(book);
    if (book == nullptr || (info && info->nNumberOfLinks == 1)) {
        const DWORD attributes = FILE_ATTRIBUTE_NORMAL | (info ? info->dwFileAttributes & kept_attributes : 0);
        NewFile next(real, attributes);
        if (next.get() == nullptr && book == nullptr) {
            return false;
        }
        if (next.get() != nullptr && (book == nullptr || same_security(book, next.get()))) {
            if (!write_all(next.get(), head) || !copy_out(book, keep_from, kept, next.get()) ||
                (sync == Sync::yes && FlushFileBuffers(next.get()) == 0)) {
                return false;  // a full disk, say: the book stays as it was
            }
            // Windows does not rename over a file that is held open.
            if (book != nullptr) {
                CloseHandle(book);
                file_ = -1;
            }
            if (MoveFileExW(next.name().c_str(), real.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
                // Closed and opened again by its name, as a later open
                // sees it: under Wine, a handle from before the rename, and
                // any other while it is open, tell no volume. (Another
                // program that takes it unshared meanwhile leaves the File
                // without a handle, the new book in place all the same.)
                CloseHandle(next.keep());
                file_ = as_int(open_until(real, GENERIC_READ | GENERIC_WRITE, share_all, OPEN_EXISTING,
                                          GetTickCount64() + wait_ms)
                                   .release());
                return true;
            }
            if (book == nullptr) {
                return false;
            }
            // Another program's handle or the book's own rights refuse the
            // rename: the book is written where it is.
            file_ = as_int(reopen(real).release());
            if (file_ == -1 || !is_regular(as_handle(file_)) || stamp().size != size) {
                return false;
            }
        }
    }
    // In place: the kept bytes move by the change in the head's length,
    // then the head is written from the start and the file cut.
    // A book that grows gets its new length first, so that a full disk
    // fails before any byte has moved (where the file system allocates).
    const HANDLE h = as_handle(file_);
    const std::uint64_t end = head.size() + kept;
    if (end > size && !cut_at(h, end)) {
        cut_at(h, size);
        return false;
    }
    return move_within(h, keep_from, head.size(), kept) && write_at(h, 0, head) && cut_at(h, end) &&
           (sync == Sync::no || FlushFileBuffers(h) != 0);
}

void File::remove_leftovers(std::string_view first_line)
{
    const std::wstring real = from_utf8(real_);
    const std::wstring dir = directory_of(real);
    const std::wstring book = real.substr(dir.size());
    const std::wstring pattern = real + std::wstring(new_file_marker) + L"*";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::string start(first_line.size(), '\0');
    do {
        if (!is_new_file_name(found.cFileName, book) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            continue;
        }
        const UniqueHandle file(CreateFileW((dir + found.cFileName).c_str(), GENERIC_READ | DELETE | READ_CONTROL,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const std::optional<BY_HANDLE_FILE_INFORMATION> info = info_of(file.get());
        const std::optional<Security> owner = security_of(file.get(), OWNER_SECURITY_INFORMATION);
        if (!file.valid() || !is_regular(file.get()) || !info || info->nNumberOfLinks != 1 || !owner ||
            !is_running_user(owner->owner)) {
            continue;
        }
        // What this program writes there: nothing yet, or the start of a
        // book, cut anywhere.
        const std::uint64_t size = size_of(file.get());
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, first_line.size()));
        if ((size > 0 && first_line.empty()) ||
            read_from(file.get(), 0, start.data(), wanted) != static_cast<long>(wanted) ||
            std::string_view(start.data(), wanted) != first_line.substr(0, wanted)) {
            continue;
        }
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &remove, sizeof remove);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
}

// ---- open -----------------------------------------------------------------

std::optional<File> open(std::string_view path, Access access)
{
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    const std::optional<std::wstring> name = windows_io::utf16_from_gbk(path);
    if (!name) {
        return std::nullopt;
    }
    const std::wstring real = real_path(*name);
    UniqueHandle mutex = book_mutex(real);
    if (!mutex.valid()) {
        return std::nullopt;
    }
    const DWORD waited = WaitForSingleObject(mutex.get(), left_until(deadline));
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        return std::nullopt;  // a lock left by a program that died is taken over
    }
    File f;
    f.lock_ = as_int(mutex.release());
    f.real_ = utf8(real);
    const bool change = access == Access::change;
    UniqueHandle book = open_until(real, change ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share_all, OPEN_EXISTING,
                             deadline);
    if (!book.valid()) {
        if (change && GetLastError() == ERROR_FILE_NOT_FOUND) {
            return f;
        }
        return std::nullopt;
    }
    if (!is_regular(book.get()) || (change && is_read_only(book.get()))) {
        return std::nullopt;
    }
    f.file_ = as_int(book.release());
    return f;
}

}  // namespace data_file
