// file_system_windows.cpp: the book's system calls on Windows.
//
// Paths are GBK, the program's own text, and go to the wide-character API
// (code page 936 to UTF-16), so a directory with a Chinese name works on
// every system locale. Every handle shares reading, writing and deletion,
// so that no program of ours keeps another out; another program that
// shares less makes an open busy.
//
// The lock is LockFileEx on one byte far past any content: a lock of the
// file itself, which holds across sessions and, over a shared folder,
// across machines, and leaves every byte of content free to read and write.
//
// The read-only attribute is checked before every write: a privileged
// user's CreateFileW may open such a file for writing all the same.
//
// No save makes a new file: Windows renames one over the open book only
// by handle with POSIX semantics, on NTFS from Windows 10 on, and Wine's
// replace keeps neither the book's mode nor its access list. Every save is
// in place.
#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/windows_io.h"

namespace file_system {

namespace {

using windows_io::UniqueHandle;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The most one ReadFile or WriteFile is given.
constexpr DWORD most_per_call = DWORD{1} << 30U;

HANDLE as_handle(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

std::intptr_t as_native(HANDLE h)
{
    return h == nullptr || h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

// How a Win32 error ends a call.
Result result_of(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Result::busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Result::missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANT_RESOLVE_FILENAME:
        return Result::refused;
    default:
        return Result::failed;
    }
}

std::optional<BY_HANDLE_FILE_INFORMATION> file_info(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) != 0 ? std::optional(info) : std::nullopt;
}

std::uint64_t id_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
}

// A book the user made read-only is theirs to keep.
bool writable(HANDLE h)
{
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = file_info(h);
    return info && (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

OVERLAPPED at_offset(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
    return at;
}

long read_from(HANDLE h, std::uint64_t offset, char* buffer, std::size_t size)
{
    OVERLAPPED at = at_offset(offset);
    DWORD n = 0;
    if (ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(size, most_per_call)), &n, &at) == 0) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<long>(n);
}

bool write_all_at(HANDLE h, std::uint64_t offset, std::string_view bytes)
{
    while (!bytes.empty()) {
        OVERLAPPED at = at_offset(offset);
        DWORD n = 0;
        if (WriteFile(h, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), most_per_call)), &n,
                      &at) == 0 ||
            n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
        offset += n;
    }
    return true;
}

bool set_size(HANDLE h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// A file of bytes on disk: no device (NUL, CON, a COM port), no pipe, no
// directory.
bool is_plain(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens `path` with `access`, following what the system follows; a name
// no system could have (bytes that are no GBK) is an invalid name.
UniqueHandle open_path(std::string_view path, DWORD access, DWORD disposition)
{
    const std::optional<std::wstring> wide = windows_io::utf16_from_gbk(path);
    if (!wide) {
        SetLastError(ERROR_INVALID_NAME);
        return UniqueHandle();
    }
    return UniqueHandle(CreateFileW(wide->c_str(), access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
}

}  // namespace

// ---- Handle ---------------------------------------------------------------------------

void close_native(std::intptr_t native)
{
    if (native != -1) {
        CloseHandle(as_handle(native));
    }
}

std::optional<Info> Handle::info() const
{
    const HANDLE h = as_handle(native_);
    if (valid() && GetFileType(h) != FILE_TYPE_DISK) {
        return Info{};  // a device or a pipe: no book, whatever else it is
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> file = valid() ? file_info(h) : std::nullopt;
    FILE_BASIC_INFO basic{};
    if (!file || GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) == 0) {
        return std::nullopt;
    }
    Info info;
    info.stamp = {file->dwVolumeSerialNumber, id_of(*file),
                  (static_cast<std::uint64_t>(file->nFileSizeHigh) << 32U) | file->nFileSizeLow,
                  basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
    info.plain = is_plain(h, *file);
    info.links = file->nNumberOfLinks;
    return info;
}

long Handle::read_at(std::uint64_t offset, char* buffer, std::size_t size) const
{
    return read_from(as_handle(native_), offset, buffer, size);
}

bool Handle::write_at(std::uint64_t offset, std::string_view bytes)
{
    const HANDLE h = as_handle(native_);
    return writable(h) && write_all_at(h, offset, bytes);
}

bool Handle::cut(std::uint64_t size)
{
    const HANDLE h = as_handle(native_);
    return writable(h) && set_size(h, size);
}

bool Handle::sync()
{
    return FlushFileBuffers(as_handle(native_)) != 0;
}

Result Handle::try_lock(bool exclusive)
{
    OVERLAPPED at = at_offset(lock_byte);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(as_handle(native_), flags, 0, 1, 0, &at) != 0) {
        return Result::done;
    }
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Result::busy : Result::failed;
}

// ---- opening by path ---------------------------------------------------------------------

Result open(std::string_view path, Open how, Handle& out)
{
    const DWORD access = how == Open::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    UniqueHandle file = open_path(path, access, how == Open::create ? OPEN_ALWAYS : OPEN_EXISTING);
    if (!file.valid()) {
        return result_of(GetLastError());
    }
    if (how != Open::read && GetFileType(file.get()) == FILE_TYPE_DISK && !writable(file.get())) {
        return Result::refused;
    }
    out = Handle(as_native(file.release()));
    return Result::done;
}

bool names(std::string_view path, const Info& info)
{
    const UniqueHandle file = open_path(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    const std::optional<BY_HANDLE_FILE_INFORMATION> now = file.valid() ? file_info(file.get()) : std::nullopt;
    return now && now->dwVolumeSerialNumber == info.stamp.volume && id_of(*now) == info.stamp.id;
}

// ---- Directory -------------------------------------------------------------------------------

// None to save by a new file in: every save is in place.
std::unique_ptr<Directory> directory_of(std::string_view /*path*/, const Handle& /*file*/)
{
    return nullptr;
}

}  // namespace file_system
