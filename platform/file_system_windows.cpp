// file_system_windows.cpp: the book's system calls on Windows.
//
// Paths are GBK, the program's own text, and go to the wide-character API
// (code page 936 to UTF-16), so a directory with a Chinese name works on
// every system locale. Every handle shares reading, writing and deletion,
// so that a rename over an open book can work and no program of ours keeps
// another out; another program that shares less makes an open busy.
//
// The lock is LockFileEx on one byte far past any content: a lock of the
// file itself, which holds across sessions and, over a shared folder,
// across machines, and leaves every byte of content free to read and write.
//
// The read-only attribute is checked before every write: a privileged
// user's CreateFileW may open such a file for writing all the same.
//
// Under Wine a file has a Unix mode, which Wine makes from an access list
// that is set and shows as one: a new file is made mode 0600, the book's
// access list is never copied where it differs, and since Wine renames
// nothing over an open file, the book is always written in place there.
#include "platform/file_system.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/windows_io.h"

namespace file_system {

namespace {

using windows_io::UniqueHandle;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t copy_block = std::size_t{64} * 1024;
// The most one ReadFile or WriteFile is given.
constexpr DWORD most_per_call = DWORD{1} << 30U;
// A new file's access list: all rights but execution, for its owner alone,
// none inherited from the directory.
constexpr const wchar_t* owner_only = L"D:P(A;;0x1f01df;;;OW)";
// What of the book's security a new file gets.
constexpr SECURITY_INFORMATION owner_and_group = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
// The classes of SetFileInformationByHandle for a rename and a deletion
// with POSIX semantics (Windows 10): MinGW-w64 declares them only for a
// later _WIN32_WINNT than it can be given, so by their documented values.
constexpr auto disposition_ex_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto rename_ex_class = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
// The attributes a new file keeps of the book's.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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
    case ERROR_IO_PENDING:
        return Result::busy;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Result::exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Result::missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_SAME_DEVICE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
    case ERROR_CANT_RESOLVE_FILENAME:
        return Result::refused;
    default:
        return Result::failed;
    }
}

// The GBK of a name the system gives; nullopt where it has a character
// GBK lacks.
std::optional<std::string> gbk_from_utf16(std::wstring_view wide)
{
    if (wide.empty()) {
        return std::string();
    }
    const int size = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(windows_io::gbk_code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0,
                                      nullptr, &lossy);
    if (n <= 0 || lossy != FALSE) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(windows_io::gbk_code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::optional<BY_HANDLE_FILE_INFORMATION> file_info(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) == 0) {
        return std::nullopt;
    }
    return info;
}

std::uint64_t id_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32U) | info.nFileIndexLow;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && id_of(a) == id_of(b);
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

// A file's security, in the memory GetSecurityInfo gave it.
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

bool same_sid(PSID a, PSID b)
{
    return a == b || (a != nullptr && b != nullptr && EqualSid(a, b) != 0);
}

// The same entries in the same order (no list at all is a list of its own).
bool same_acl(PACL a, PACL b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    ACL_SIZE_INFORMATION sa{};
    ACL_SIZE_INFORMATION sb{};
    if (GetAclInformation(a, &sa, sizeof sa, AclSizeInformation) == 0 ||
        GetAclInformation(b, &sb, sizeof sb, AclSizeInformation) == 0 || sa.AceCount != sb.AceCount) {
        return false;
    }
    for (DWORD i = 0; i < sa.AceCount; ++i) {
        void* ea = nullptr;
        void* eb = nullptr;
        if (GetAce(a, i, &ea) == 0 || GetAce(b, i, &eb) == 0) {
            return false;
        }
        const WORD size = static_cast<const ACE_HEADER*>(ea)->AceSize;
        if (size != static_cast<const ACE_HEADER*>(eb)->AceSize || std::memcmp(ea, eb, size) != 0) {
            return false;
        }
    }
    return true;
}

bool dacl_protected(PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return GetSecurityDescriptorControl(descriptor, &control, &revision) != 0 && (control & SE_DACL_PROTECTED) != 0;
}

// Whether the program runs under Wine, whose ntdll says its version.
bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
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
    constexpr std::size_t token_room = 256;
    alignas(TOKEN_USER) std::array<std::uint8_t, token_room> buffer{};
    DWORD n = 0;
    if (GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != 0 &&
        same_sid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, owner)) {
        return true;
    }
    return GetTokenInformation(token.get(), TokenOwner, buffer.data(), static_cast<DWORD>(buffer.size()), &n) != 0 &&
           same_sid(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner, owner);
}

// A file of bytes on disk: no device (NUL, CON, a COM port), no pipe, no
// directory.
bool is_plain(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info)
{
    return GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The real file's full path, behind any links: "\\?\C:\dir\a.txt".
std::optional<std::wstring> final_path(HANDLE h)
{
    const DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
    if (n == 0) {
        return std::nullopt;
    }
    std::wstring path(n, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(h, path.data(), n, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= n) {
        return std::nullopt;
    }
    path.resize(length);
    return path;
}

// Opens `path` with `access`, following what the system follows.
UniqueHandle open_wide(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0)
{
    return UniqueHandle(CreateFileW(path.c_str(), access, share_all, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL | flags, nullptr));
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
    if (!valid()) {
        return std::nullopt;
    }
    const HANDLE h = as_handle(native_);
    if (GetFileType(h) != FILE_TYPE_DISK) {
        return Info{};  // a device or a pipe: no book, whatever else it is
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> file = file_info(h);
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

bool Handle::mine() const
{
    const std::optional<Security> owner = valid() ? security_of(as_handle(native_), OWNER_SECURITY_INFORMATION)
                                                  : std::nullopt;
    return owner && is_running_user(owner->owner);
}

bool Handle::unwritten_for(std::chrono::seconds age) const
{
    constexpr std::int64_t ticks_per_second = 10'000'000;  // a FILETIME counts 100 ns
    FILETIME written{};
    FILETIME now{};
    if (!valid() || GetFileTime(as_handle(native_), nullptr, nullptr, &written) == 0) {
        return false;
    }
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) | t.dwLowDateTime);
    };
    return ticks(now) - ticks(written) > age.count() * ticks_per_second;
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
    const std::optional<std::wstring> wide = windows_io::utf16_from_gbk(path);
    if (!wide || wide->empty()) {
        return Result::failed;  // no name the system could have
    }
    const DWORD access = how == Open::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    UniqueHandle file = open_wide(*wide, access, how == Open::create ? OPEN_ALWAYS : OPEN_EXISTING);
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
    const std::optional<std::wstring> wide = windows_io::utf16_from_gbk(path);
    if (!wide) {
        return false;
    }
    const UniqueHandle file = open_wide(*wide, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    const std::optional<BY_HANDLE_FILE_INFORMATION> now = file.valid() ? file_info(file.get()) : std::nullopt;
    return now && now->dwVolumeSerialNumber == info.stamp.volume && id_of(*now) == info.stamp.id;
}

// ---- Directory -------------------------------------------------------------------------------

namespace {

// The directory's path and an entry's name, as a wide path.
std::optional<std::wstring> entry_path(const std::string& dir, std::string_view name)
{
    const std::optional<std::wstring> wide_dir = windows_io::utf16_from_gbk(dir);
    const std::optional<std::wstring> wide_name = windows_io::utf16_from_gbk(name);
    if (!wide_dir || !wide_name || wide_name->empty()) {
        return std::nullopt;
    }
    return *wide_dir + L"\\" + *wide_name;
}

// A handle of the entry itself, a link not followed, for `access`.
UniqueHandle open_entry_handle(const std::string& dir, std::string_view name, DWORD access)
{
    const std::optional<std::wstring> path = entry_path(dir, name);
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return UniqueHandle();
    }
    return open_wide(*path, access, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
}

// The new file's security descriptor: for its owner alone.
std::unique_ptr<void, decltype(&LocalFree)> owner_only_descriptor()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(owner_only, SDDL_REVISION_1, &descriptor, nullptr) == 0) {
        descriptor = nullptr;
    }
    return {descriptor, &LocalFree};
}

// Renames `file` to `target` with `flags` (FileRenameInfoEx) or, where
// `ex` is false, with ReplaceIfExists (FileRenameInfo).
bool rename_by_handle(HANDLE file, const std::wstring& target, bool ex, DWORD flags)
{
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (ex) {
        rename->Flags = flags;
    } else {
        rename->ReplaceIfExists = TRUE;
    }
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(static_cast<void*>(rename->FileName), target.data(), name_bytes);
    return SetFileInformationByHandle(file, ex ? rename_ex_class : FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::optional<Directory> directory_of(std::string_view /*path*/, const Handle& file)
{
    const HANDLE h = as_handle(file.native());
    const std::optional<std::wstring> real = final_path(h);
    if (!real) {
        return std::nullopt;
    }
    const std::size_t slash = real->find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == real->size()) {
        return std::nullopt;
    }
    const std::optional<std::string> dir_path = gbk_from_utf16(std::wstring_view(*real).substr(0, slash));
    const std::optional<std::string> name = gbk_from_utf16(std::wstring_view(*real).substr(slash + 1));
    if (!dir_path || !name) {
        return std::nullopt;
    }
    Directory dir;
    dir.path_ = *dir_path;
    dir.name_ = *name;
    UniqueHandle handle = open_wide(real->substr(0, slash), FILE_LIST_DIRECTORY, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS);
    if (!handle.valid()) {
        return std::nullopt;
    }
    dir.handle_ = Handle(as_native(handle.release()));
    // The name still stands for the file.
    const UniqueHandle named = open_entry_handle(dir.path_, dir.name_, FILE_READ_ATTRIBUTES);
    const std::optional<BY_HANDLE_FILE_INFORMATION> a = named.valid() ? file_info(named.get()) : std::nullopt;
    const std::optional<BY_HANDLE_FILE_INFORMATION> b = file_info(h);
    if (!a || !b || !same_file(*a, *b)) {
        return std::nullopt;
    }
    return dir;
}

Result Directory::create(std::string_view name, Handle& out)
{
    const std::optional<std::wstring> path = entry_path(path_, name);
    const std::unique_ptr<void, decltype(&LocalFree)> descriptor = owner_only_descriptor();
    if (!path || !descriptor) {
        return Result::failed;
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    UniqueHandle file(CreateFileW(path->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC |
                                                     WRITE_OWNER,
                                  share_all, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return result_of(GetLastError());
    }
    // Wine makes it mode 0, which it shows as read-only: it cannot be
    // written or removed so. Clearing the attribute gives its owner alone
    // reading and writing (0600).
    if (!writable(file.get())) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
            return Result::failed;
        }
    }
    out = Handle(as_native(file.release()));
    return Result::done;
}

Result Directory::open_entry(std::string_view name, Handle& out)
{
    UniqueHandle file = open_entry_handle(path_, name, GENERIC_READ);
    if (!file.valid()) {
        return result_of(GetLastError()) == Result::missing ? Result::missing : Result::refused;
    }
    out = Handle(as_native(file.release()));
    return Result::done;
}

Result Directory::rename_over(std::string_view /*from*/, Handle& file)
{
    const std::optional<std::wstring> target = entry_path(path_, name_);
    if (!target) {
        return Result::failed;
    }
    const HANDLE h = as_handle(file.native());
    // The book's name goes to the new file while the old one is still open,
    // here and in other programs (POSIX semantics: Windows 10 on NTFS).
    // Elsewhere a plain rename, which the system refuses while the book is
    // open (Wine always does): then the book is written in place.
    const auto ended = [](DWORD error) {
        return result_of(error) == Result::refused ? Result::refused : Result::failed;
    };
    if (rename_by_handle(h, *target, true, FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS)) {
        return Result::done;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
        error != ERROR_CALL_NOT_IMPLEMENTED) {
        return ended(error);
    }
    return rename_by_handle(h, *target, false, 0) ? Result::done : ended(GetLastError());
}

bool Directory::remove(std::string_view name, const Handle& opened)
{
    const UniqueHandle file = open_entry_handle(path_, name, DELETE | FILE_READ_ATTRIBUTES);
    const std::optional<BY_HANDLE_FILE_INFORMATION> named = file.valid() ? file_info(file.get()) : std::nullopt;
    const std::optional<BY_HANDLE_FILE_INFORMATION> own = file_info(as_handle(opened.native()));
    if (!named || !own || !same_file(*named, *own)) {
        return false;
    }
    // Gone from the directory at once where the system can, else when the
    // last handle closes.
    FILE_DISPOSITION_INFO_EX now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    if (SetFileInformationByHandle(file.get(), disposition_ex_class, &now, sizeof now) != 0) {
        return true;
    }
    FILE_DISPOSITION_INFO on_close{TRUE};
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &on_close, sizeof on_close) != 0;
}

std::vector<std::string> Directory::names_starting(std::string_view prefix)
{
    std::vector<std::string> found;
    const std::optional<std::wstring> pattern = entry_path(path_, "*");
    if (!pattern) {
        return found;
    }
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(pattern->c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return found;
    }
    do {
        const std::optional<std::string> name = gbk_from_utf16(entry.cFileName);
        if (name && name->starts_with(prefix)) {
            found.push_back(*name);
        }
    } while (FindNextFileW(search, &entry) != 0);
    FindClose(search);
    return found;
}

bool Directory::sync()
{
    return FlushFileBuffers(as_handle(handle_.native())) != 0;
}

// ---- identity and copies -----------------------------------------------------------------------

bool copy_identity(const Handle& from, const Handle& to)
{
    const HANDLE source = as_handle(from.native());
    const HANDLE target = as_handle(to.native());
    const std::optional<Security> book = security_of(source, owner_and_group | DACL_SECURITY_INFORMATION);
    const std::optional<Security> made = security_of(target, owner_and_group | DACL_SECURITY_INFORMATION);
    if (!book || !made) {
        return false;
    }
    // Only what differs: a new owner needs a right most users lack, and an
    // access list set under Wine becomes a Unix mode wider than the book's
    // (its owner's entry gives the group the same bits), so there the book
    // is written in place instead.
    SECURITY_INFORMATION what = 0;
    what |= same_sid(book->owner, made->owner) ? 0 : OWNER_SECURITY_INFORMATION;
    what |= same_sid(book->group, made->group) ? 0 : GROUP_SECURITY_INFORMATION;
    const bool is_protected = dacl_protected(book->descriptor.get());
    if (!same_acl(book->dacl, made->dacl) || is_protected != dacl_protected(made->descriptor.get())) {
        if (under_wine()) {
            return false;
        }
        // Protected as the book's is, or inheriting from the directory both share.
        what |= DACL_SECURITY_INFORMATION |
                (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    }
    if (what != 0 && SetSecurityInfo(target, SE_FILE_OBJECT, what, book->owner, book->group, book->dacl, nullptr) !=
                         ERROR_SUCCESS) {
        return false;
    }
    const std::optional<BY_HANDLE_FILE_INFORMATION> attributes = file_info(source);
    if (!attributes) {
        return false;
    }
    const DWORD kept = attributes->dwFileAttributes & kept_attributes;
    if (kept == 0) {
        return true;
    }
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = kept;
    return SetFileInformationByHandle(target, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool copy_range(const Handle& from, std::uint64_t from_offset, std::uint64_t length, Handle& to,
                std::uint64_t to_offset)
{
    const HANDLE source = as_handle(from.native());
    const HANDLE target = as_handle(to.native());
    const std::optional<BY_HANDLE_FILE_INFORMATION> book = file_info(source);
    if (book && (book->dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0) {
        DWORD none = 0;
        DeviceIoControl(target, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &none, nullptr);
    }
    std::vector<char> block(copy_block);
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, copy_block));
        const long n = read_from(source, from_offset + done, block.data(), want);
        if (n <= 0) {
            return false;
        }
        const std::string_view bytes(block.data(), static_cast<std::size_t>(n));
        // A block of zeros is left a hole where the file is sparse.
        if (bytes.find_first_not_of('\0') != std::string_view::npos &&
            !write_all_at(target, to_offset + done, bytes)) {
            return false;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return set_size(target, to_offset + length);
}

}  // namespace file_system
