// The Windows side of file_system.h, on the Windows API itself: names are
// converted from UTF-8 to UTF-16 here, whatever the system's ANSI code page,
// and every descriptor is in binary mode.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "engine/file_system.h"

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
        default:
            errno = EIO;
    }
}

int Fail(DWORD error) {
    SetErrnoFrom(error);
    SetLastError(error);
    return 1;
}

// The full UTF-16 path of the UTF-8 `name`, with the \\?\ prefix, so that
// neither it nor the name of its temporary file is held to MAX_PATH. `out`
// has kWideSize units.
int FullPath(const char* name, wchar_t* out) {
    static wchar_t wide[kWideSize];
    if (name[0] == '\0') return Fail(ERROR_FILE_NOT_FOUND);
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, kWideSize) == 0) {
        const DWORD error = GetLastError();
        return Fail(error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                       : ERROR_INVALID_NAME);
    }
    wchar_t* full = out + 8;  // room for \\?\UNC\ in front
    const DWORD length = GetFullPathNameW(wide, kWideSize - 8, full, nullptr);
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

}  // namespace

int OpenFileForReading(const char* name) {
    static wchar_t path[kWideSize];
    if (FullPath(name, path) != 0) return -1;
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
    return DescriptorOf(file, _O_RDONLY);
}

int LockOpenFile(int fd) {
    // Windows locks keep every other handle from the bytes they cover, so
    // the lock covers one byte far past any data: the file stays readable,
    // and the lock still makes two runs take turns.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFE;
    where.OffsetHigh = 0x7FFFFFFF;
    if (LockFileEx(HandleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where)) return 0;
    return Fail(GetLastError());
}

bool ReplacesFile(const FileReplacement& replacement, const char* name) {
    static wchar_t path[kWideSize];
    if (FullPath(name, path) != 0) return false;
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
int FileReplacement::Prepare(const char* path, InPlace /*inPlace*/, Reach /*reach*/) {
    Abandon();
    exists_ = false;
    if (FullPath(path, target_) != 0) return 1;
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
    } else {
        exists_ = true;
        attributes_ = attributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(ERROR_DIRECTORY);
        // A read-only page is the user's decision, not ours to override.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Fail(ERROR_ACCESS_DENIED);
        // The user must be able to write and delete the file itself, and no
        // other program may hold it open without letting it be replaced.
        HANDLE probe =
            CreateFileW(target_, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return Fail(GetLastError());
        BY_HANDLE_FILE_INFORMATION info;
        const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
        const bool known = GetFileInformationByHandle(probe, &info) != 0;
        CloseHandle(probe);
        if (!disk || !known) return Fail(ERROR_INVALID_FUNCTION);
        volume_ = info.dwVolumeSerialNumber;
        index_ = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    RemoveStaleTemps();
    if (CreateTemp() != 0) return 1;
    mode_ = Mode::Rename;
    return 0;
}

// Removes the temporary files that killed runs left for this target: plain
// files only; a directory or a link under such a name is left alone, and
// nothing here can fail the run.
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
                    std::wcslen(found.cFileName) != stemLength - dirLength + kRandomChars) {
                    continue;
                }
                if (std::swprintf(temp_ + dirLength, kWideSize - dirLength, L"%ls",
                                  found.cFileName) > 0) {
                    DeleteFileW(temp_);
                }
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
    // first. CREATE_NEW never opens what is already there.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        unsigned char random[kRandomChars / 2];
        if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return Fail(ERROR_GEN_FAILURE);
        }
        wchar_t* suffix = temp_ + stemLength;
        for (std::size_t i = 0; i < sizeof random; ++i) {
            static constexpr wchar_t kHex[] = L"0123456789abcdef";
            suffix[2 * i] = kHex[random[i] >> 4];
            suffix[2 * i + 1] = kHex[random[i] & 0xF];
        }
        suffix[kRandomChars] = L'\0';
        HANDLE file = CreateFileW(temp_, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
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

int FileReplacement::Finish() {
    if (mode_ != Mode::Rename || !fd_.Valid()) return Fail(ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(HandleOf(fd_.Get()))) return Fail(GetLastError());
    if (fd_.Close() != 0) return Fail(ERROR_WRITE_FAULT);
    // ReplaceFileW keeps ACLs and streams, but not every system keeps the
    // attributes that a user sets (hidden, archive, not indexed).
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (exists_ && (attributes_ & kKept) != 0 && !SetFileAttributesW(temp_, attributes_ & kKept)) {
        return Fail(GetLastError());
    }
    return 0;
}

FileReplacement::CommitResult FileReplacement::Commit() {
    if (mode_ != Mode::Rename || fd_.Valid()) {
        Fail(ERROR_INVALID_HANDLE);
        return CommitResult::NotReplaced;
    }
    // Without a backup name every failure of ReplaceFileW leaves the target
    // under its own name as it was.
    const BOOL done =
        exists_ ? ReplaceFileW(target_, temp_, nullptr, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr)
                : MoveFileExW(temp_, target_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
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
    if (tempCreated_) DeleteFileW(temp_);
    tempCreated_ = false;
    mode_ = Mode::None;
    errno = savedErrno;
    SetLastError(savedError);
}
