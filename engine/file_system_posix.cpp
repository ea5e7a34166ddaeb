// The POSIX side of file_system.h. File names are UTF-8.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "engine/file_system.h"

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
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return fd.Release();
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
