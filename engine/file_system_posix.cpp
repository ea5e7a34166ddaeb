// The POSIX side of file_system.h. File names are UTF-8.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/file_system.h"
#include "engine/posix_path.h"
#include "engine/site_reach.h"

int DescriptorPath(int fd, char* out, std::size_t size) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t got = ::readlink(link, out, size);
    if (got >= 0 && static_cast<std::size_t>(got) < size && out[0] == '/') {
        out[got] = '\0';
        return 0;
    }
    if (got >= 0) {
        errno = ENAMETOOLONG;
        return 1;
    }
    // Without /proc no descriptor can tell where it lies: refused, never
    // guessed from a name.
    if (errno == ENOENT) errno = ENOTSUP;
    return 1;
}

int DescriptorInsideSite(int fd, char* path, std::size_t size, bool* inside) {
    char site[PATH_MAX];
    if (::getcwd(site, sizeof site) == nullptr || DescriptorPath(fd, path, size) != 0) {
        return 1;
    }
    *inside = IsWithinFolder(site, path, '/');
    return 0;
}

int OpenFileForReading(const char* name) {
    // Non-blocking, so that a FIFO without a writer cannot hang the open.
    UniqueFd fd(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return -1;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    bool inside = false;
    char path[PATH_MAX];
    if (DescriptorInsideSite(fd.Get(), path, sizeof path, &inside) != 0) return -1;
    if (!inside) {
        errno = EXDEV;
        return -1;
    }
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.Release();
}

long ReadFileStart(int fd, char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size) {
        const ssize_t got = ::pread(fd, buffer + length, size - length, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return static_cast<long>(length);
}

int LockOpenFile(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) return 0;
        if (errno == EINTR) continue;
        // A file system without locks (some network ones): unlocked.
        return errno == ENOLCK || errno == EOPNOTSUPP ? 0 : 1;
    }
}

bool ReplacesFile(const FileReplacement& replacement, const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0 && replacement.IsTarget(st);
}

unsigned long SystemCodeBehind(int) {
    return 0;
}

int ErrnoOfSystemCode(unsigned long) {
    return 0;
}

void SystemMessage(int error, unsigned long, char* out, std::size_t size) {
    std::snprintf(out, size, "%s.", std::strerror(error));
}
