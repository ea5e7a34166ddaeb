// The Windows side of file_system.h, on the Windows API itself: names are
// converted from UTF-8 to UTF-16 here, whatever the system's ANSI code page,
// and every descriptor is in binary mode.
#include <windows.h>
// After windows.h, which it needs. Random bytes come from advapi32, one of
// the DLLs the system loads only from its own folder; bcrypt.dll would be
// looked up beside the program first, where a download could have put one.
#include <ntsecapi.h>
// For NtQueryObject, after windows.h too.
#include <winternl.h>
// The C runtime's descriptors.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "engine/file_system.h"
#include "engine/site_reach.h"
#include "engine/win32/file_calls.h"

Win32FileCalls g_fileCalls = {&ReplaceFileW, &MoveFileExW, &DeleteFileW, &LockFileEx};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned long kWideSize = 32768;
// A temporary file is named ".corvel-" HASH "." RANDOM, as on POSIX systems:
// HASH stands for the target's name, so that a run removes only what a
// killed run left for the same target; RANDOM makes the name unpredictable.
constexpr const wchar_t kTempPrefix[] = L".corvel-";
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kRandomChars = 16;
constexpr int kCreateAttempts = 16;
// The longest name within a directory that NTFS and FAT take, in UTF-16 units.
constexpr std::size_t kMaxComponent = 255;
// Virus scanners and indexers open fresh files for a moment; what they keep
// from us is tried again for this long in all.
constexpr ULONGLONG kRetryMilliseconds = 1000;
constexpr DWORD kRetryPause = 20;
// A temporary file is closed only just before it is put in place; one whose
// last write is more recent than this may still be about to be.
constexpr ULONGLONG kStaleAge = 5ull * 60 * 10000000;  // in 100 ns units

void SetErrnoFrom(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
            errno = ENOENT;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            errno = EACCES;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            errno = EEXIST;
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_NOT_SAME_DEVICE:
            errno = EXDEV;
            break;
        case ERROR_INVALID_HANDLE:
            errno = EBADF;
            break;
        default:
            errno = EIO;
    }
}

// The last failure's own code and the errno it was given, for the cause
// line of its box.
DWORD g_lastCode = 0;
int g_lastErrno = 0;

int Fail(DWORD error) {
    SetErrnoFrom(error);
    g_lastCode = error;
    g_lastErrno = errno;
    SetLastError(error);
    return 1;
}

int FinalPath(HANDLE handle, wchar_t* out);
std::size_t RootLength(const wchar_t* path);

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// `name` as the site folder names it, into `out`: a relative name below the
// folder's own path, a name rooted without a drive (or on the folder's drive
// without a separator after it) on the folder's volume. A full path stays
// as it is. `out` has kWideSize units.
int NamedInSite(const SiteFolder& site, const wchar_t* name, wchar_t* out) {
    static wchar_t folder[kWideSize];
    if (FinalPath(static_cast<HANDLE>(site.Handle()), folder) != 0) return 1;
    // The folder without the \\?\ prefix, as GetFullPathNameW then resolves
    // "." and ".." in what follows it.
    const std::size_t root = RootLength(folder);
    std::size_t skip = 0;
    if (std::wcsncmp(folder, L"\\\\?\\UNC\\", 8) == 0) {
        skip = 6;
        folder[6] = L'\\';  // "\\server\share\..."
    } else if (std::wcsncmp(folder, L"\\\\?\\", 4) == 0) {
        skip = 4;
    }
    const wchar_t* dos = folder + skip;
    const std::size_t rootLength = root > skip ? root - skip : 0;
    const bool drive = name[0] != L'\0' && name[1] == L':';
    const bool rooted = IsSeparator(name[0]) && !IsSeparator(name[1]);
    const bool sameDrive = drive && !IsSeparator(name[2]) && rootLength == 3 &&
                           CompareStringOrdinal(name, 1, dos, 1, TRUE) == CSTR_EQUAL;
    const wchar_t* rest = sameDrive ? name + 2 : name;
    std::size_t keep = std::wcslen(dos);
    if (rooted) {
        if (rootLength == 0) return Fail(ERROR_BAD_PATHNAME);
        keep = rootLength - 1;  // the root without its separator
    } else if ((drive && !sameDrive) || (IsSeparator(name[0]) && IsSeparator(name[1]))) {
        keep = 0;  // a full path, or another drive's
    }
    const bool between = keep > 0 && !rooted && !IsSeparator(dos[keep - 1]);
    if (keep + (between ? 1 : 0) + std::wcslen(rest) >= kWideSize) {
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    }
    std::wmemmove(out, dos, keep);
    if (between) out[keep++] = L'\\';
    std::wcscpy(out + keep, rest);
    return 0;
}

// The full UTF-16 path of the UTF-8 `name`, looked up from the folder of
// `site` (from the working directory without one), with the \\?\ prefix,
// so that neither it nor the name of its temporary file is held to MAX_PATH.
// `out` has kWideSize units.
int FullPath(const SiteFolder* site, const char* name, wchar_t* out) {
    static wchar_t wide[kWideSize];
    static wchar_t named[kWideSize];
    if (name[0] == '\0') return Fail(ERROR_FILE_NOT_FOUND);
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kWideSize) == 0) {
        const DWORD error = GetLastError();
        return Fail(error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                       : ERROR_INVALID_NAME);
    }
    if (site != nullptr && NamedInSite(*site, wide, named) != 0) return 1;
    wchar_t* full = out + 8;  // room for \\?\UNC\ in front
    const DWORD length =
        GetFullPathNameW(site != nullptr ? named : wide, kWideSize - 8, full, nullptr);
    if (length == 0) return Fail(GetLastError());
    if (length >= kWideSize - 8) return Fail(ERROR_FILENAME_EXCED_RANGE);
    const bool prefixed =
        std::wcsncmp(full, L"\\\\?\\", 4) == 0 || std::wcsncmp(full, L"\\\\.\\", 4) == 0;
    const wchar_t* prefix = L"";
    const wchar_t* rest = full;
    if (!prefixed) {
        if (std::wcsncmp(full, L"\\\\", 2) == 0) {
            prefix = L"\\\\?\\UNC\\";
            rest = full + 2;
        } else {
            prefix = L"\\\\?\\";
        }
    }
    const std::size_t prefixLength = std::wcslen(prefix);
    std::wmemmove(out + prefixLength, rest, std::wcslen(rest) + 1);
    std::wmemcpy(out, prefix, prefixLength);
    return 0;
}

// A descriptor of the C runtime for `handle`, which it then owns.
int DescriptorOf(HANDLE handle, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// "<dir>\\.corvel-<hash>." for the target `path` into `out` (kWideSize
// units): FNV-1a of the name within its directory. Gives its length, or 0
// when it does not fit.
std::size_t TempStem(const wchar_t* path, wchar_t* out) {
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    const std::size_t dirLength = static_cast<std::size_t>(slash - path) + 1;
    std::uint64_t hash = 14695981039346656037ull;
    for (const wchar_t* p = slash + 1; *p; ++p) {
        hash = (hash ^ static_cast<std::uint16_t>(*p)) * 1099511628211ull;
    }
    const int written =
        std::swprintf(out, kWideSize, L"%.*ls%ls%016llx.", static_cast<int>(dirLength), path,
                      kTempPrefix, static_cast<unsigned long long>(hash));
    if (written < 0 || static_cast<std::size_t>(written) + kRandomChars >= kWideSize) return 0;
    return static_cast<std::size_t>(written);
}

bool Transient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// `call` until it succeeds, fails for good, or a second has gone by.
template <typename Call>
BOOL Retried(Call call) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (call()) return TRUE;
        const DWORD error = GetLastError();
        const ULONGLONG spent = GetTickCount64() - start;
        if (!Transient(error) || spent >= kRetryMilliseconds) {
            SetLastError(error);
            return FALSE;
        }
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kRetryPause, kRetryMilliseconds - spent)));
    }
}

// The path of the open `handle` with every link and junction resolved, into
// `out` (kWideSize units).
int FinalPath(HANDLE handle, wchar_t* out) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, out, kWideSize, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length != 0 && length < kWideSize) return 0;
    if (length >= kWideSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
    const DWORD error = GetLastError();
    // Wine's GetFinalPathNameByHandleW stops short of paths longer than
    // MAX_PATH; there the file object's own name is the resolved DOS path
    // behind "\??\", which Windows never gives (it names the device).
    if (error != ERROR_MORE_DATA) return Fail(error);
    alignas(8) static unsigned char name[sizeof(UNICODE_STRING) + kWideSize * sizeof(wchar_t)];
    ULONG got = 0;
    if (!NT_SUCCESS(NtQueryObject(handle, ObjectNameInformation, name, sizeof name, &got))) {
        return Fail(ERROR_MORE_DATA);
    }
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(name);
    const std::size_t units = text->Length / sizeof(wchar_t);
    if (units < 4 || units >= kWideSize || std::wcsncmp(text->Buffer, L"\\??\\", 4) != 0) {
        return Fail(ERROR_MORE_DATA);
    }
    std::wmemcpy(out, L"\\\\?\\", 4);
    std::wmemcpy(out + 4, text->Buffer + 4, units - 4);
    out[units] = L'\0';
    return 0;
}

// The resolved path of the directory `path` (a full path), checked to be one
// through its handle.
int FinalFolderPath(const wchar_t* path, wchar_t* out) {
    const HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Fail(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    int result = 0;
    if (!GetFileInformationByHandle(folder, &info)) {
        result = Fail(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        result = Fail(ERROR_DIRECTORY);
    } else {
        result = FinalPath(folder, out);
    }
    CloseHandle(folder);
    return result;
}

// True when the resolved `path` lies below the resolved `folder`. Names
// compare as the file system does, without regard to case.
bool IsBelow(const wchar_t* path, const wchar_t* folder) {
    std::size_t length = std::wcslen(folder);
    while (length > 0 && folder[length - 1] == L'\\') --length;  // a root: "\\?\C:\"
    return std::wcslen(path) > length + 1 &&
           CompareStringOrdinal(path, static_cast<int>(length), folder, static_cast<int>(length),
                                TRUE) == CSTR_EQUAL &&
           path[length] == L'\\';
}

// The length of the volume's root at the start of the resolved `path`
// ("\\?\C:\", "\\?\UNC\server\share\"), or 0 for a form not known.
std::size_t RootLength(const wchar_t* path) {
    if (std::wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        const wchar_t* server = std::wcschr(path + 8, L'\\');
        const wchar_t* share = server != nullptr ? std::wcschr(server + 1, L'\\') : nullptr;
        return share != nullptr ? static_cast<std::size_t>(share - path) + 1 : 0;
    }
    const bool drive = std::wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != L'\0' &&
                       path[5] == L':' && path[6] == L'\\';
    return drive ? 7 : 0;
}

// True when a folder on the resolved `path` below its volume's root is
// hidden or the system's by its attributes, as AppData is (the root itself
// carries both). A folder whose attributes cannot be read counts as one.
bool HasHiddenFolder(const wchar_t* path) {
    static wchar_t folder[kWideSize];
    const std::size_t root = RootLength(path);
    if (root == 0) return true;
    for (const wchar_t* at = path + root; (at = std::wcschr(at, L'\\')) != nullptr; ++at) {
        const std::size_t length = static_cast<std::size_t>(at - path);
        std::wmemcpy(folder, path, length);
        folder[length] = L'\0';
        const DWORD attributes = GetFileAttributesW(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
            return true;
        }
    }
    return false;
}

// True when the folder of the resolved `path` holds an options.hpx, or may:
// the page of one site is never another site's file.
bool FolderHoldsSite(const wchar_t* path) {
    static wchar_t options[kWideSize];
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    const std::size_t length = static_cast<std::size_t>(slash - path) + 1;
    const int written =
        std::swprintf(options, kWideSize, L"%.*lsoptions.hpx", static_cast<int>(length), path);
    if (written < 0) return true;
    if (GetFileAttributesW(options) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Whether the page may be written at the resolved `path` outside the site
// folder: no name on it begins with "." and no folder on it is hidden or
// the system's, its name is a page's and names no stream of another file,
// and its folder is no other site's.
bool PageMayLieAt(const wchar_t* path) {
    static char utf8[3 * kWideSize];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
    if (length == 0 || HasHiddenName(utf8)) return false;
    const char* name = std::strrchr(utf8, '\\');
    name = name == nullptr ? utf8 : name + 1;
    return std::strchr(name, ':') == nullptr && HasPageName(name) && !HasHiddenFolder(path) &&
           !FolderHoldsSite(path);
}

// Whether the existing file open as `file` (for reading, at its start) is
// empty or begins like a page.
int LooksLikePageFile(HANDLE file, bool* page) {
    static char head[kPageSniffLength];
    std::size_t length = 0;
    while (length < sizeof head) {
        DWORD got = 0;
        if (!ReadFile(file, head + length, static_cast<DWORD>(sizeof head - length), &got,
                      nullptr)) {
            return Fail(GetLastError());
        }
        if (got == 0) break;
        length += got;
    }
    *page = length == 0 || LooksLikePage(head, length);
    return 0;
}

// Applies `reach` to the resolved path `path` of a target; `existing` is the
// target's handle, open for reading, or nullptr for a new file. Gives 1 with
// EXDEV for a target out of reach.
int CheckReach(const SiteFolder& site, FileReplacement::Reach reach, const wchar_t* path,
               HANDLE existing) {
    static wchar_t folder[kWideSize];
    if (FinalPath(static_cast<HANDLE>(site.Handle()), folder) != 0) return 1;
    if (IsBelow(path, folder)) return 0;
    if (reach == FileReplacement::Reach::InsideSite || !PageMayLieAt(path)) {
        return Fail(ERROR_NOT_SAME_DEVICE);
    }
    bool page = true;
    if (existing != nullptr && LooksLikePageFile(existing, &page) != 0) return 1;
    return page ? 0 : Fail(ERROR_NOT_SAME_DEVICE);
}

}  // namespace

int OpenFileForReading(const SiteFolder& site, const char* name) {
    static wchar_t path[kWideSize];
    if (FullPath(&site, name, path) != 0) return -1;
    HANDLE file = CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(GetLastError());
        return -1;
    }
    // A device (CON, NUL, a pipe) could block the run or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = EINVAL;
        return -1;
    }
    // What a site reads is its own: the file it opened, links followed.
    if (FinalPath(file, path) != 0 ||
        CheckReach(site, FileReplacement::Reach::InsideSite, path, nullptr) != 0) {
        CloseHandle(file);
        return -1;
    }
    return DescriptorOf(file, _O_RDONLY);
}

long ReadFileStart(int fd, char* buffer, std::size_t size) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE), -1;
    LARGE_INTEGER was{};
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, &was, FILE_CURRENT)) return Fail(GetLastError()), -1;
    std::size_t length = 0;
    while (length < size) {
        // A read at an offset of a synchronous handle moves its position:
        // put back below.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(length);
        DWORD got = 0;
        if (!ReadFile(file, buffer + length, static_cast<DWORD>(size - length), &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            Fail(error);
            return -1;
        }
        if (got == 0) break;
        length += got;
    }
    if (!SetFilePointerEx(file, was, nullptr, FILE_BEGIN)) return Fail(GetLastError()), -1;
    return static_cast<long>(length);
}

long ReadFileAt(int fd, char* buffer, std::size_t size, long long offset) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE), -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(file, buffer, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        return Fail(error), -1;
    }
    return static_cast<long>(got);
}

long long OpenFileSize(int fd) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE), -1;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return Fail(GetLastError()), -1;
    return size.QuadPart;
}

int LockOpenFile(int fd) {
    // Windows locks keep every other handle from the bytes they cover, so
    // the lock covers one byte far past any data: the file stays readable,
    // and the lock still makes two runs take turns.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFE;
    where.OffsetHigh = 0x7FFFFFFF;
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
    // Tried again and again rather than waited for, which no deadline can
    // end: a lock that another program holds is given up on in time.
    constexpr DWORD kPause = 10;
    const ULONGLONG deadline = GetTickCount64() + kSiteLockWaitSeconds * 1000ull;
    for (;;) {
        if (g_fileCalls.lockFile(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                 &where)) {
            return 0;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return Fail(error);
        Sleep(kPause);
    }
}

bool ReplacesFile(const FileReplacement& replacement, const SiteFolder& site, const char* name) {
    static wchar_t path[kWideSize];
    if (FullPath(&site, name, path) != 0) return false;
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known &&
           replacement.IsTarget(
               info.dwVolumeSerialNumber,
               (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

// Nothing is written in place on Windows, so `inPlace` changes nothing: a
// target that ReplaceFileW cannot replace is refused.
int FileReplacement::Prepare(const SiteFolder& site, const char* path, InPlace /*inPlace*/,
                             Reach reach) {
    static wchar_t resolved[kWideSize];
    Abandon();
    exists_ = false;
    if (FullPath(&site, path, target_) != 0) return 1;
    const wchar_t* slash = std::wcsrchr(target_, L'\\');
    if (slash == nullptr || slash[1] == L'\0') return Fail(ERROR_DIRECTORY);
    // The temporary name does not grow with the target's, so a name too long
    // for the file system must be refused here, before anything is written,
    // not at the last rename.
    if (std::wcslen(slash + 1) > kMaxComponent) return Fail(ERROR_FILENAME_EXCED_RANGE);

    const DWORD attributes = GetFileAttributesW(target_);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return Fail(error);
        // A new file: where its directory leads, links followed.
        static wchar_t folder[kWideSize];
        const std::size_t folderLength = static_cast<std::size_t>(slash - target_);
        std::wmemcpy(folder, target_, folderLength);
        folder[folderLength] = L'\0';
        if (folder[folderLength - 1] == L':') std::wcscpy(folder + folderLength, L"\\");
        if (FinalFolderPath(folder, resolved) != 0) return 1;
        const std::size_t length = std::wcslen(resolved);
        if (length + std::wcslen(slash) >= kWideSize) return Fail(ERROR_FILENAME_EXCED_RANGE);
        std::wcscpy(resolved + length - (resolved[length - 1] == L'\\' ? 1 : 0), slash);
        if (CheckReach(site, reach, resolved, nullptr) != 0) return 1;
    } else {
        exists_ = true;
        attributes_ = attributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(ERROR_DIRECTORY);
        // A read-only page is the user's decision, not ours to override.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(ERROR_ACCESS_DENIED);
        // The user must be able to write and delete the file itself, and no
        // other program may hold it open without letting it be replaced. The
        // reach is checked on this handle, which reads the page's first bytes.
        HANDLE probe = CreateFileW(target_, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return Fail(GetLastError());
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
        const bool known = GetFileInformationByHandle(probe, &info) != 0;
        const int reached = disk && known && FinalPath(probe, resolved) == 0
                                ? CheckReach(site, reach, resolved, probe)
                                : -1;
        CloseHandle(probe);
        if (reached < 0) return Fail(ERROR_INVALID_FUNCTION);
        if (reached != 0) return 1;
        volume_ = info.dwVolumeSerialNumber;
        index_ = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // Without a target, a leftover may be the only copy of its content.
        RemoveStaleTemps();
    }
    if (CreateTemp() != 0) return 1;
    mode_ = Mode::Rename;
    // A new file goes where its temporary one went, which must be the folder
    // just checked, not one put under its name since.
    if (!exists_) {
        static wchar_t written[kWideSize];
        const std::size_t folderLength =
            static_cast<std::size_t>(std::wcsrchr(resolved, L'\\') - resolved);
        const int moved = FinalPath(HandleOf(fd_.Get()), written);
        const wchar_t* tempSlash = moved == 0 ? std::wcsrchr(written, L'\\') : nullptr;
        if (tempSlash == nullptr ||
            CompareStringOrdinal(written, static_cast<int>(tempSlash - written), resolved,
                                 static_cast<int>(folderLength), TRUE) != CSTR_EQUAL) {
            Abandon();
            return Fail(moved == 0 ? ERROR_NOT_SAME_DEVICE : GetLastError());
        }
    }
    return 0;
}

namespace {

// Whether the file open as `file` is a leftover to remove: a plain file with
// one name, not written to for a while.
bool IsStale(HANDLE file) {
    constexpr DWORD kNotPlain =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & kNotPlain) != 0 || info.nNumberOfLinks != 1) {
        return false;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return ticks(info.ftLastWriteTime) + kStaleAge < ticks(now);
}

}  // namespace

// Removes the temporary files that killed runs left for this target: plain
// files only; a directory or a link under such a name is left alone, and
// nothing here can fail the run. A live run's temporary file is open without
// sharing, or was closed a moment ago, and stays: each candidate is opened
// alone and removed through that handle, never by its name again.
void FileReplacement::RemoveStaleTemps() {
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    const std::size_t stemLength = TempStem(target_, temp_);
    if (stemLength != 0 && stemLength + 1 < kWideSize) {
        const std::size_t dirLength =
            static_cast<std::size_t>(std::wcsrchr(temp_, L'\\') - temp_) + 1;
        temp_[stemLength] = L'*';
        temp_[stemLength + 1] = L'\0';
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(temp_, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY |
                                            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
                if ((found.dwFileAttributes & kNotPlain) != 0 ||
                    std::wcslen(found.cFileName) != stemLength - dirLength + kRandomChars ||
                    std::swprintf(temp_ + dirLength, kWideSize - dirLength, L"%ls",
                                  found.cFileName) <= 0) {
                    continue;
                }
                const HANDLE candidate =
                    CreateFileW(temp_, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (candidate == INVALID_HANDLE_VALUE) continue;
                if (IsStale(candidate)) {
                    FILE_DISPOSITION_INFO remove{TRUE};
                    SetFileInformationByHandle(candidate, FileDispositionInfo, &remove,
                                               sizeof remove);
                }
                CloseHandle(candidate);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    temp_[0] = L'\0';
    errno = savedErrno;
    SetLastError(savedError);
}

int FileReplacement::CreateTemp() {
    const std::size_t stemLength = TempStem(target_, temp_);
    if (stemLength == 0) return Fail(ERROR_FILENAME_EXCED_RANGE);
    // Beside the target, so that the replacement is a rename within one
    // directory; unguessable, so that nobody can put a file or a link there
    // first. CREATE_NEW never opens what is already there. Hidden until
    // Finish: a half-written page is nothing for the user to open.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        wchar_t* suffix = temp_ + stemLength;
        unsigned char random[kRandomChars / 2];
        if (!RtlGenRandom(random, sizeof random)) return Fail(ERROR_GEN_FAILURE);
        for (std::size_t i = 0; i < sizeof random; ++i) {
            static constexpr wchar_t kHex[] = L"0123456789abcdef";
            suffix[2 * i] = kHex[random[i] >> 4];
            suffix[2 * i + 1] = kHex[random[i] & 0xF];
        }
        suffix[kRandomChars] = L'\0';
        HANDLE file = CreateFileW(temp_, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return Fail(error);
        }
        tempCreated_ = true;
        fd_ = UniqueFd(DescriptorOf(file, _O_WRONLY));
        return fd_.Valid() ? 0 : Fail(ERROR_TOO_MANY_OPEN_FILES);
    }
    return Fail(ERROR_FILE_EXISTS);
}

// The temporary file stays open, without sharing, until Commit.
int FileReplacement::Finish() {
    if (mode_ != Mode::Rename || !fd_.Valid() || finished_) return Fail(ERROR_INVALID_HANDLE);
    const HANDLE file = HandleOf(fd_.Get());
    // ReplaceFileW keeps ACLs and streams, but not every system keeps the
    // attributes that a user sets (hidden, archive, not indexed); and the
    // temporary file's own hidden one must not reach the page.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes =
        exists_ && (attributes_ & kKept) != 0 ? attributes_ & kKept : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
        return Fail(GetLastError());
    }
    if (!FlushFileBuffers(file)) return Fail(GetLastError());
    finished_ = true;
    return 0;
}

FileReplacement::CommitResult FileReplacement::Commit() {
    if (mode_ != Mode::Rename || !finished_ || !fd_.Valid()) {
        Fail(ERROR_INVALID_HANDLE);
        return CommitResult::NotReplaced;
    }
    if (fd_.Close() != 0) {
        Fail(ERROR_WRITE_FAULT);
        return CommitResult::NotReplaced;
    }
    const auto moveIntoPlace = [this] {
        return Retried([this] {
            return g_fileCalls.moveFile(temp_, target_,
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        });
    };
    BOOL done = FALSE;
    if (!exists_) {
        done = moveIntoPlace();
    } else {
        done = Retried([this] {
            return g_fileCalls.replaceFile(target_, temp_, nullptr, REPLACEFILE_WRITE_THROUGH,
                                           nullptr, nullptr);
        });
        const DWORD error = GetLastError();
        if (!done && (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                      error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)) {
            // The old version has left the target's name and the new one is
            // still under its temporary name: from here on that file may be
            // the only copy, so it goes to the target's name or stays.
            done = moveIntoPlace();
            if (!done) {
                Fail(GetLastError());
                tempCreated_ = false;
                mode_ = Mode::None;
                return CommitResult::NotReplaced;
            }
        }
    }
    // Otherwise, without a backup name, a failure of ReplaceFileW leaves the
    // target under its own name as it was.
    if (!done) {
        Fail(GetLastError());
        return CommitResult::NotReplaced;
    }
    tempCreated_ = false;
    mode_ = Mode::None;
    return CommitResult::Done;
}

void FileReplacement::Abandon() {
    const int savedErrno = errno;
    const DWORD savedError = GetLastError();
    fd_.Reset();
    if (tempCreated_) Retried([this] { return g_fileCalls.deleteFile(temp_); });
    tempCreated_ = false;
    finished_ = false;
    mode_ = Mode::None;
    errno = savedErrno;
    SetLastError(savedError);
}

// Without delete sharing the folder cannot be renamed or moved while it is
// open, as a working directory cannot: the path its handle has stays the
// one that names are resolved against.
int SiteFolder::Open(const char* path) {
    static wchar_t full[kWideSize];
    Close();
    if (FullPath(nullptr, path, full) != 0) return 1;
    const HANDLE folder = CreateFileW(full, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Fail(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(folder, &info)) {
        error = GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
    }
    if (error != ERROR_SUCCESS) {
        CloseHandle(folder);
        return Fail(error);
    }
    handle_ = folder;
    return 0;
}

void SiteFolder::Close() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool SiteFolder::IsOpen() const {
    return handle_ != nullptr;
}

unsigned long SystemCodeBehind(int error) {
    return error != 0 && error == g_lastErrno ? g_lastCode : 0;
}

int ErrnoOfSystemCode(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return ENOENT;
        case ERROR_PATH_NOT_FOUND:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
            return EILSEQ;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return EBUSY;
        case ERROR_DIRECTORY:
            return EISDIR;
        default:
            return 0;
    }
}

void SystemMessage(int error, unsigned long code, char* out, std::size_t size) {
    wchar_t wide[256];
    const DWORD length =
        code == 0 ? 0
                  : FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, wide, 256, nullptr);
    if (length == 0) {
        std::snprintf(out, size, "%s.", std::strerror(error));
        return;
    }
    // One line: the system's message ends in CR LF.
    DWORD used = length;
    while (used > 0 &&
           (wide[used - 1] == L'\r' || wide[used - 1] == L'\n' || wide[used - 1] == L' ')) {
        --used;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(used), out,
                                          static_cast<int>(size) - 1, nullptr, nullptr);
    out[bytes > 0 ? bytes : 0] = '\0';
}
