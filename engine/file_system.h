// The engine's one door to the operating system's files. Everything above it
// (the text-file layer, the options, the update run) is the same on every
// system; below it are the POSIX layer (file_system_posix.cpp and
// file_replacement.cpp) and the Windows layer (win32/). File names are UTF-8
// on both (site_encoding.h's PageFileName makes the page's); the Windows
// layer converts them to UTF-16. File descriptors are the C runtime's,
// always in binary mode: the text conversions are the engine's own.
#pragma once

#include <cstddef>

#include "engine/site_folder.h"

// Room for a file name the layer accepts, its NUL included, and the room
// that opening a file takes (FileNameRoom): on Windows the UTF-16 paths of
// a look at the file, owned by whoever opens it; nothing on POSIX systems.
#ifdef _WIN32
#include "engine/win32/path_room.h"
inline constexpr std::size_t kFileNameSize = kWidePathSize;
#else
#include <limits.h>
inline constexpr std::size_t kFileNameSize = PATH_MAX;
struct FileNameRoom {};
#endif

// Opens the existing regular file `name` of the site, relative to its
// folder, for reading. Gives a descriptor, or -1 (errno set) when it is
// missing, unreadable or no regular file (a FIFO or a device could block the
// run or never end), and -1 with EXDEV when the file it opened, links
// followed, lies outside the site folder: a site folder from elsewhere must
// not read the user's files into a page. The check is made on the open
// descriptor.
int OpenFileForReading(const SiteFolder& site, const char* name, FileNameRoom& room);

// Reads up to `size` bytes from the start of the open file `fd` into
// `buffer`, leaving the file's position where it was. Gives the number of
// bytes, or -1 with errno set.
long ReadFileStart(int fd, char* buffer, std::size_t size);

// Reads up to `size` bytes at `offset` of the open file `fd` into `buffer`;
// the file's position is not used. Gives the number of bytes, 0 at the
// end, or -1 with errno set.
long ReadFileAt(int fd, char* buffer, std::size_t size, long long offset);

// The size of the open file `fd` as it stands, or -1 with errno set.
long long OpenFileSize(int fd);

// How long a run waits for another holder of the site lock to let go: an
// update takes moments, so a lock held longer is some other program's (an
// editor, a sync tool, a lock nobody releases), and the run gives up rather
// than freeze the form.
inline constexpr int kSiteLockWaitSeconds = 10;

// Waits for the exclusive advisory lock on the open file `fd`, held until
// the descriptor is closed, at most kSiteLockWaitSeconds. Gives 0, or 1
// (errno set; EWOULDBLOCK when the wait ran out) when the lock failed.
// Where a POSIX file system has no locks at all the run goes on unlocked
// and this gives 0.
int LockOpenFile(int fd);

// For an error box's cause: the Windows layer's own error code behind
// `error`, the errno of the file call that just failed; 0 where there is
// none (always, on POSIX systems).
unsigned long SystemCodeBehind(int error);

// The errno that names Windows' error `code` as a person would (EBUSY for
// a file in use, EILSEQ for a name the system refuses), or 0 where none
// does.
int ErrnoOfSystemCode(unsigned long code);

// The system's own message for `code` where it is not 0, else for errno
// `error`, as UTF-8 into `out` (`size` bytes, a NUL included).
void SystemMessage(int error, unsigned long code, char* out, std::size_t size);
