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
#include <memory>
#include <new>

#include "engine/file_replacement.h"
#include "engine/file_system.h"
#include "engine/site_folder.h"
#include "engine/site_reach.h"
#include "engine/win32/file_calls.h"

Win32FileCalls g_fileCalls = {&ReplaceFileW, &MoveFileExW, &DeleteFileW, &LockFileEx};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned long kWideSize = kWidePathSize;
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

int FailWith(DWORD error) {
    SetErrnoFrom(error);
    g_lastCode = error;
    g_lastErrno = errno;
    SetLastError(error);
    return 1;
}

int FinalPath(HANDLE handle, wchar_t* out, unsigned char* objectName);
std::size_t RootLength(const wchar_t* path);

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// `name` as the site folder names it, into `out`: a relative name below the
// folder's own path, a name rooted without a drive (or on the folder's drive
// without a separator after it) on the folder's volume. A full path stays
// as it is. `out` has kWideSize units; the folder's path goes to `folder`
// (as many) on the way.
int NamedInSite(const SiteFolder& site, const wchar_t* name, wchar_t* out, wchar_t* folder,
                unsigned char* objectName) {
    if (FinalPath(static_cast<HANDLE>(site.Handle()), folder, objectName) != 0) return 1;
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
        if (rootLength == 0) return FailWith(ERROR_BAD_PATHNAME);
        keep = rootLength - 1;  // the root without its separator
    } else if ((drive && !sameDrive) || (IsSeparator(name[0]) && IsSeparator(name[1]))) {
        keep = 0;  // a full path, or another drive's
    }
    const bool between = keep > 0 && !rooted && !IsSeparator(dos[keep - 1]);
    if (keep + (between ? 1 : 0) + std::wcslen(rest) >= kWideSize) {
        return FailWith(ERROR_FILENAME_EXCED_RANGE);
    }
    std::wmemmove(out, dos, keep);
    if (between) out[keep++] = L'\\';
    std::wcscpy(out + keep, rest);
    return 0;
}

// The full UTF-16 path of the UTF-8 `name`, looked up from the folder of
// `site` (from the working directory without one), with the \\?\ prefix,
// so that neither it nor the name of its temporary file is held to MAX_PATH.
// `out` has kWideSize units and is none of `room`'s wide, site and folder,
// which hold the name, the site's path and the name in the site on the way.
int FullPath(const SiteFolder* site, const char* name, wchar_t* out, FileNameRoom& room) {
    wchar_t* wide = room.wide;
    if (name[0] == '\0') return FailWith(ERROR_FILE_NOT_FOUND);
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kWideSize) == 0) {
        const DWORD error = GetLastError();
        return FailWith(error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                           : ERROR_INVALID_NAME);
    }
    if (site != nullptr && NamedInSite(*site, wide, room.folder, room.site, room.objectName) != 0) {
        return 1;
    }
    wchar_t* full = out + 8;  // room for \\?\UNC\ in front
    const DWORD length =
        GetFullPathNameW(site != nullptr ? room.folder : wide, kWideSize - 8, full, nullptr);
    if (length == 0) return FailWith(GetLastError());
    if (length >= kWideSize - 8) return FailWith(ERROR_FILENAME_EXCED_RANGE);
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
// `out` (kWideSize units); `objectName` is the room for Wine's answer.
int FinalPath(HANDLE handle, wchar_t* out, unsigned char* objectName) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, out, kWideSize, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length != 0 && length < kWideSize) return 0;
    if (length >= kWideSize) return FailWith(ERROR_FILENAME_EXCED_RANGE);
    const DWORD error = GetLastError();
    // Wine's GetFinalPathNameByHandleW stops short of paths longer than
    // MAX_PATH; there the file object's own name is the resolved DOS path
    // behind "\??\", which Windows never gives (it names the device).
    if (error != ERROR_MORE_DATA) return FailWith(error);
    static_assert(sizeof(FileNameRoom::objectName) >=
                  sizeof(UNICODE_STRING) + kWideSize * sizeof(wchar_t));
    ULONG got = 0;
    if (!NT_SUCCESS(NtQueryObject(handle, ObjectNameInformation, objectName,
                                  sizeof(FileNameRoom::objectName), &got))) {
        return FailWith(ERROR_MORE_DATA);
    }
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(objectName);
    const std::size_t units = text->Length / sizeof(wchar_t);
    if (units < 4 || units >= kWideSize || std::wcsncmp(text->Buffer, L"\\??\\", 4) != 0) {
        return FailWith(ERROR_MORE_DATA);
    }
    std::wmemcpy(out, L"\\\\?\\", 4);
    std::wmemcpy(out + 4, text->Buffer + 4, units - 4);
    out[units] = L'\0';
    return 0;
}

// The resolved path of the directory `path` (a full path), checked to be one
// through its handle.
int FinalFolderPath(const wchar_t* path, wchar_t* out, unsigned char* objectName) {
    const HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return FailWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    int result = 0;
    if (!GetFileInformationByHandle(folder, &info)) {
        result = FailWith(GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        result = FailWith(ERROR_DIRECTORY);
    } else {
        result = FinalPath(folder, out, objectName);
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
// `folder` (kWideSize units) holds each on the way.
bool HasHiddenFolder(const wchar_t* path, wchar_t* folder) {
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
bool FolderHoldsSite(const wchar_t* path, wchar_t* options) {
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
bool PageMayLieAt(const wchar_t* path, FileNameRoom& room) {
    char* utf8 = room.utf8;
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof room.utf8, nullptr, nullptr);
    if (length == 0 || HasHiddenName(utf8)) return false;
    const char* name = std::strrchr(utf8, '\\');
    name = name == nullptr ? utf8 : name + 1;
    return std::strchr(name, ':') == nullptr && HasPageName(name) &&
           !HasHiddenFolder(path, room.folder) && !FolderHoldsSite(path, room.folder);
}

// Whether the existing file open as `file` (for reading, at its start) is
// empty or begins like a page.
int LooksLikePageFile(HANDLE file, bool* page) {
    char head[kPageSniffLength];
    std::size_t length = 0;
    while (length < sizeof head) {
        DWORD got = 0;
        if (!ReadFile(file, head + length, static_cast<DWORD>(sizeof head - length), &got,
                      nullptr)) {
            return FailWith(GetLastError());
        }
        if (got == 0) break;
        length += got;
    }
    *page = length == 0 || LooksLikePage(head, length);
    return 0;
}

// Applies `reach` to the resolved path `path` of a target; `existing` is the
// target's handle, open for reading, or nullptr for a new file. Gives 1 with
// EXDEV for a target out of reach. `path` is not in `room`'s site, folder
// or utf8.
int CheckReach(const SiteFolder& site, ReplacementReach reach, const wchar_t* path, HANDLE existing,
               FileNameRoom& room) {
    if (FinalPath(static_cast<HANDLE>(site.Handle()), room.site, room.objectName) != 0) return 1;
    if (IsBelow(path, room.site)) return 0;
    if (reach == ReplacementReach::InsideSite || !PageMayLieAt(path, room)) {
        return FailWith(ERROR_NOT_SAME_DEVICE);
    }
    bool page = true;
    if (existing != nullptr && LooksLikePageFile(existing, &page) != 0) return 1;
    return page ? 0 : FailWith(ERROR_NOT_SAME_DEVICE);
}

}  // namespace

int OpenFileForReading(const SiteFolder& site, const char* name, FileNameRoom& room) {
    wchar_t* path = room.path;
    if (FullPath(&site, name, path, room) != 0) return -1;
    HANDLE file = CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FailWith(GetLastError());
        return -1;
    }
    // A device (CON, NUL, a pipe) could block the run or never end.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = EINVAL;
        return -1;
    }
    // What a site reads is its own: the file it opened, links followed.
    if (FinalPath(file, path, room.objectName) != 0 ||
        CheckReach(site, ReplacementReach::InsideSite, path, nullptr, room) != 0) {
        CloseHandle(file);
        return -1;
    }
    return DescriptorOf(file, _O_RDONLY);
}

long ReadFileStart(int fd, char* buffer, std::size_t size) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE), -1;
    LARGE_INTEGER was{};
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, &was, FILE_CURRENT)) return FailWith(GetLastError()), -1;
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
            FailWith(error);
            return -1;
        }
        if (got == 0) break;
        length += got;
    }
    if (!SetFilePointerEx(file, was, nullptr, FILE_BEGIN)) return FailWith(GetLastError()), -1;
    return static_cast<long>(length);
}

long ReadFileAt(int fd, char* buffer, std::size_t size, long long offset) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE), -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(file, buffer, want, &got, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        return FailWith(error), -1;
    }
    return static_cast<long>(got);
}

long long OpenFileSize(int fd) {
    const HANDLE file = HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE), -1;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return FailWith(GetLastError()), -1;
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
    if (file == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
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
        if (error != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return FailWith(error);
        Sleep(kPause);
    }
}

ReplacementSide::KeptError::KeptError() : errno_(errno), error_(GetLastError()) {}

ReplacementSide::KeptError::~KeptError() {
    errno = errno_;
    SetLastError(error_);
}

// The protocol's own failures, as the system's codes that tell them.
int ReplacementSide::Fail(int error) {
    switch (error) {
        case EBADF:
            return FailWith(ERROR_INVALID_HANDLE);
        case ENAMETOOLONG:
            return FailWith(ERROR_FILENAME_EXCED_RANGE);
        case EEXIST:
            return FailWith(ERROR_FILE_EXISTS);
        case EPERM:
            return FailWith(ERROR_ACCESS_DENIED);
        default:
            return FailWith(ERROR_WRITE_FAULT);
    }
}

// Nothing is written in place on Windows: a target that ReplaceFileW cannot
// replace is refused.
int ReplacementSide::Find(const SiteFolder& site, const char* path, ReplacementReach reach,
                          bool* exists) {
    exists_ = false;
    if (FullPath(&site, path, target_, room_) != 0) return 1;
    const wchar_t* slash = std::wcsrchr(target_, L'\\');
    if (slash == nullptr || slash[1] == L'\0') return FailWith(ERROR_DIRECTORY);
    folderLength_ = static_cast<std::size_t>(slash - target_) + 1;
    // The temporary name does not grow with the target's, so a name too long
    // for the file system must be refused here, before anything is written,
    // not at the last rename.
    if (std::wcslen(slash + 1) > kMaxComponent) return FailWith(ERROR_FILENAME_EXCED_RANGE);

    const DWORD attributes = GetFileAttributesW(target_);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) return FailWith(error);
        // A new file: where its directory leads, links followed.
        wchar_t* folder = room_.folder;
        const std::size_t folderLength = folderLength_ - 1;
        std::wmemcpy(folder, target_, folderLength);
        folder[folderLength] = L'\0';
        if (folder[folderLength - 1] == L':') std::wcscpy(folder + folderLength, L"\\");
        if (FinalFolderPath(folder, resolved_, room_.objectName) != 0) return 1;
        const std::size_t length = std::wcslen(resolved_);
        if (length + std::wcslen(slash) >= kWideSize) {
            return FailWith(ERROR_FILENAME_EXCED_RANGE);
        }
        std::wcscpy(resolved_ + length - (resolved_[length - 1] == L'\\' ? 1 : 0), slash);
        return CheckReach(site, reach, resolved_, nullptr, room_);
    }
    exists_ = true;
    *exists = true;
    attributes_ = attributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FailWith(ERROR_DIRECTORY);
    // A read-only page is the user's decision, not ours to override.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return FailWith(ERROR_ACCESS_DENIED);
    // The user must be able to write and delete the file itself, and no
    // other program may hold it open without letting it be replaced. The
    // reach is checked on this handle, which reads the page's first bytes.
    HANDLE probe = CreateFileW(target_, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return FailWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
    const bool known = GetFileInformationByHandle(probe, &info) != 0;
    const int reached = disk && known && FinalPath(probe, resolved_, room_.objectName) == 0
                            ? CheckReach(site, reach, resolved_, probe, room_)
                            : -1;
    CloseHandle(probe);
    if (reached < 0) return FailWith(ERROR_INVALID_FUNCTION);
    if (reached != 0) return 1;
    volume_ = info.dwVolumeSerialNumber;
    index_ = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

const wchar_t* ReplacementSide::TargetName() const {
    return target_ + folderLength_;
}

// The temporary file's name goes after the target's folder.
wchar_t* ReplacementSide::TempName(std::size_t* room) {
    std::wmemcpy(temp_, target_, folderLength_);
    *room = kWideSize - folderLength_;
    return temp_ + folderLength_;
}

int ReplacementSide::RandomBytes(unsigned char* out, std::size_t count) {
    return RtlGenRandom(out, static_cast<ULONG>(count)) ? 0 : FailWith(ERROR_GEN_FAILURE);
}

// CREATE_NEW never opens what is already there. Hidden until Finish: a
// half-written page is nothing for the user to open. No sharing: that
// holds it.
TempCreated ReplacementSide::CreateTemp(UniqueFd* fd) {
    HANDLE file =
        CreateFileW(temp_, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            return TempCreated::NameTaken;
        }
        FailWith(error);
        return TempCreated::Failed;
    }
    *fd = UniqueFd(DescriptorOf(file, _O_WRONLY));
    if (!fd->Valid()) FailWith(ERROR_TOO_MANY_OPEN_FILES);
    return TempCreated::Yes;
}

// Plain files only: a directory or a link under such a name is left alone.
void ReplacementSide::ListTempNames(const wchar_t* stem, std::size_t length,
                                    void (*visit)(void* context, const wchar_t* name),
                                    void* context) {
    if (folderLength_ + length + 1 >= kWideSize) return;
    std::wmemcpy(temp_, target_, folderLength_);
    std::wmemcpy(temp_ + folderLength_, stem, length);
    temp_[folderLength_ + length] = L'*';
    temp_[folderLength_ + length + 1] = L'\0';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(temp_, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            constexpr DWORD kNotPlain =
                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
            if ((found.dwFileAttributes & kNotPlain) == 0) visit(context, found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    temp_[0] = L'\0';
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

// A live run's temporary file is open without sharing, or was closed a
// moment ago, and stays: each candidate is opened alone and removed through
// that handle, never by its name again.
void ReplacementSide::RemoveIfStale(const wchar_t* name, bool /*exists*/) {
    if (std::swprintf(temp_ + folderLength_, kWideSize - folderLength_, L"%ls", name) <= 0) return;
    const HANDLE candidate = CreateFileW(temp_, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (candidate == INVALID_HANDLE_VALUE) return;
    if (IsStale(candidate)) {
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(candidate, FileDispositionInfo, &remove, sizeof remove);
    }
    CloseHandle(candidate);
}

int ReplacementSide::ConfirmNewTarget(int fd) {
    wchar_t* written = room_.path;
    const std::size_t folderLength =
        static_cast<std::size_t>(std::wcsrchr(resolved_, L'\\') - resolved_);
    const int moved = FinalPath(HandleOf(fd), written, room_.objectName);
    const wchar_t* tempSlash = moved == 0 ? std::wcsrchr(written, L'\\') : nullptr;
    if (tempSlash != nullptr &&
        CompareStringOrdinal(written, static_cast<int>(tempSlash - written), resolved_,
                             static_cast<int>(folderLength), TRUE) == CSTR_EQUAL) {
        return 0;
    }
    return FailWith(moved == 0 ? ERROR_NOT_SAME_DEVICE : GetLastError());
}

// ReplaceFileW keeps ACLs and streams, but not every system keeps the
// attributes that a user sets (hidden, archive, not indexed); and the
// temporary file's own hidden one must not reach the page.
int ReplacementSide::GiveTempWhatTargetCarries(int fd, bool exists) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes =
        exists && (attributes_ & kKept) != 0 ? attributes_ & kKept : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(HandleOf(fd), FileBasicInfo, &basic, sizeof basic)) {
        return FailWith(GetLastError());
    }
    return 0;
}

int ReplacementSide::SyncTemp(int fd) {
    return FlushFileBuffers(HandleOf(fd)) ? 0 : FailWith(GetLastError());
}

TempPut ReplacementSide::PutInPlace(bool exists) {
    const auto moveIntoPlace = [this] {
        return Retried([this] {
            return g_fileCalls.moveFile(temp_, target_,
                                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        });
    };
    if (!exists) {
        if (moveIntoPlace()) return TempPut::Done;
        FailWith(GetLastError());
        return TempPut::NotReplaced;
    }
    if (Retried([this] {
            return g_fileCalls.replaceFile(target_, temp_, nullptr, REPLACEFILE_WRITE_THROUGH,
                                           nullptr, nullptr);
        })) {
        return TempPut::Done;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // Without a backup name, a failure of ReplaceFileW leaves the target
        // under its own name as it was.
        FailWith(error);
        return TempPut::NotReplaced;
    }
    // The old version has left the target's name and the new one is still
    // under its temporary name: it goes to the target's name or stays.
    if (moveIntoPlace()) return TempPut::Done;
    FailWith(GetLastError());
    return TempPut::OnlyCopyLeft;
}

void ReplacementSide::RemoveTemp() {
    Retried([this] { return g_fileCalls.deleteFile(temp_); });
}

bool ReplacementSide::IsTargetFile(const SiteFolder& site, const char* name) {
    if (FullPath(&site, name, room_.path, room_) != 0) return false;
    HANDLE file = CreateFileW(room_.path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known && exists_ && info.dwVolumeSerialNumber == volume_ &&
           ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) ==
               index_;
}

// Without delete sharing the folder cannot be renamed or moved while it is
// open, as a working directory cannot: the path its handle has stays the
// one that names are resolved against.
int SiteFolder::Open(const char* path) {
    Close();
    // Opened before a run, never during one: the room may come from the heap.
    const std::unique_ptr<FileNameRoom> room(new (std::nothrow) FileNameRoom);
    if (room == nullptr) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    if (FullPath(nullptr, path, room->path, *room) != 0) return 1;
    const HANDLE folder = CreateFileW(room->path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return FailWith(GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(folder, &info)) {
        error = GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
    }
    if (error != ERROR_SUCCESS) {
        CloseHandle(folder);
        return FailWith(error);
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
