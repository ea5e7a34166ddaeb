#include "engine/file_replacement.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kMaxLinks = 40;
constexpr const char kTempSuffix[] = ".corvel-tmp";

// Copies `text` into `out` (PATH_MAX bytes). Gives 1 with ENAMETOOLONG.
int CopyPath(char* out, const char* text, std::size_t length) {
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 1;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

// Length of the directory part of `path`, the slash not included; 0 when
// the path has no directory part.
std::size_t DirectoryLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return 0;
    return slash == path ? 1 : static_cast<std::size_t>(slash - path);
}

// Follows symbolic links from `path` to the file they finally name, which
// need not exist. `out` has PATH_MAX bytes.
int ResolveLinks(const char* path, char* out) {
    if (CopyPath(out, path, std::strlen(path))) return 1;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st;
        if (::lstat(out, &st) != 0) return errno == ENOENT ? 0 : 1;
        if (!S_ISLNK(st.st_mode)) return 0;
        char link[PATH_MAX];
        const ssize_t got = ::readlink(out, link, sizeof link);
        if (got < 0) return 1;
        if (static_cast<std::size_t>(got) >= sizeof link) {
            errno = ENAMETOOLONG;
            return 1;
        }
        link[got] = '\0';
        if (link[0] == '/' || std::strchr(out, '/') == nullptr) {
            if (CopyPath(out, link, static_cast<std::size_t>(got))) return 1;
        } else {
            // Relative to the directory that holds the link.
            const std::size_t dir = DirectoryLength(out);
            const std::size_t keep = out[dir] == '/' ? dir + 1 : dir;
            if (keep + static_cast<std::size_t>(got) >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return 1;
            }
            std::memcpy(out + keep, link, static_cast<std::size_t>(got) + 1);
        }
    }
    errno = ELOOP;
    return 1;
}

int WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return 1;
        }
        data += put;
        length -= static_cast<std::size_t>(put);
    }
    return 0;
}

// fsync, where the kind of file supports it at all.
int SyncFile(int fd) {
    if (::fsync(fd) == 0) return 0;
    return errno == EINVAL || errno == EROFS ? 0 : 1;
}

}  // namespace

int SyncDirectory(const char* dir) {
    UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return 1;
    if (SyncFile(fd.Get()) != 0) return 1;
    return fd.Close() == 0 ? 0 : 1;
}

int FileReplacement::Prepare(const char* path) {
    Abandon();
    mode_ = Mode::None;
    exists_ = false;
    if (path[0] == '\0') {
        errno = ENOENT;
        return 1;
    }
    if (ResolveLinks(path, target_)) return 1;

    const std::size_t dirLength = DirectoryLength(target_);
    const char* base = target_ + (std::strchr(target_, '/') ? dirLength + 1 : 0);
    if (base[0] == '\0') {
        errno = EISDIR;
        return 1;
    }
    if (dirLength == 0) {
        std::strcpy(dir_, ".");
    } else if (CopyPath(dir_, target_, dirLength)) {
        return 1;
    }
    const int tempLength = std::snprintf(temp_, sizeof temp_, "%s/.%s%s", dir_, base, kTempSuffix);
    if (tempLength < 0 || tempLength >= static_cast<int>(sizeof temp_)) {
        errno = ENAMETOOLONG;
        return 1;
    }

    if (::stat(target_, &old_) == 0) {
        exists_ = true;
        if (S_ISDIR(old_.st_mode)) {
            errno = EISDIR;
            return 1;
        }
        // The user must be able to write the file itself; a read-only page
        // is the user's decision, not ours to override. Non-blocking, so
        // that a FIFO cannot hang the check.
        UniqueFd probe(::open(target_, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!probe.Valid()) return 1;
    } else if (errno != ENOENT) {
        return 1;
    }

    if (!exists_ || S_ISREG(old_.st_mode)) {
        if (CreateTemp() == 0) {
            mode_ = Mode::Rename;
            return 0;
        }
        // A directory that admits no new file, around a file that may be
        // written: write that file in place at commit time.
        if (!exists_ || (errno != EACCES && errno != EPERM)) return 1;
    }
    fd_ = UniqueFd(::memfd_create("corvel-new-version", MFD_CLOEXEC));
    if (!fd_.Valid()) return 1;
    mode_ = Mode::InPlace;
    return 0;
}

int FileReplacement::CreateTemp() {
    // A fixed name: a file left behind by a killed run is simply replaced.
    if (::unlink(temp_) != 0 && errno != ENOENT) return 1;
    fd_ = UniqueFd(
        ::open(temp_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd_.Valid()) return 1;
    tempCreated_ = true;
    return 0;
}

int FileReplacement::Finish() {
    if (mode_ != Mode::Rename) return mode_ == Mode::InPlace ? 0 : (errno = EBADF, 1);
    if (exists_) {
        // Owner first: a change of owner may clear mode bits.
        if ((old_.st_uid != ::geteuid() || old_.st_gid != ::getegid()) &&
            ::fchown(fd_.Get(), old_.st_uid, old_.st_gid) != 0 && errno != EPERM) {
            return 1;
        }
        if (::fchmod(fd_.Get(), old_.st_mode & 07777) != 0) return 1;
    }
    if (::fsync(fd_.Get()) != 0) return 1;
    return fd_.Close() == 0 ? 0 : 1;
}

FileReplacement::CommitResult FileReplacement::Commit() {
    if (mode_ == Mode::InPlace) {
        return CommitInPlace() == 0 ? CommitResult::Done : CommitResult::NotReplaced;
    }
    if (mode_ != Mode::Rename || fd_.Valid()) {
        errno = EBADF;
        return CommitResult::NotReplaced;
    }
    if (::rename(temp_, target_) != 0) return CommitResult::NotReplaced;
    tempCreated_ = false;
    mode_ = Mode::None;
    return SyncDirectory(dir_) == 0 ? CommitResult::Done : CommitResult::NotDurable;
}

int FileReplacement::CommitInPlace() {
    mode_ = Mode::None;
    UniqueFd source = std::move(fd_);
    if (::lseek(source.Get(), 0, SEEK_SET) != 0) return 1;
    UniqueFd target(::open(target_, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!target.Valid()) return 1;
    const int flags = ::fcntl(target.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(target.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return 1;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 1;
        if (got == 0) break;
        if (WriteAll(target.Get(), chunk, static_cast<std::size_t>(got))) return 1;
    }
    if (SyncFile(target.Get()) != 0) return 1;
    return target.Close() == 0 ? 0 : 1;
}

void FileReplacement::Abandon() {
    const int saved = errno;
    fd_.Reset();
    if (tempCreated_) ::unlink(temp_);
    tempCreated_ = false;
    mode_ = Mode::None;
    errno = saved;
}
