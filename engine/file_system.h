// The engine's one door to the operating system's files. Everything above it
// (the text-file layer, the options, the update run) is the same on every
// system; below it are the POSIX layer (file_system_posix.cpp over
// file_replacement.*) and the Windows layer (win32/). File descriptors are
// the C runtime's, always in binary mode: the text conversions are the
// engine's own.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include "engine/win32/file_replacement.h"
#else
#include "engine/file_replacement.h"
#endif

// Room for a file name the layer accepts, its NUL included.
#ifdef _WIN32
inline constexpr std::size_t kFileNameSize = 32768;
#else
inline constexpr std::size_t kFileNameSize = PATH_MAX;
#endif

// Opens the existing regular file `name` for reading. Gives a descriptor, or
// -1 (errno set) when it is missing, unreadable or no regular file: a FIFO
// or a device could block the run or never end.
int OpenFileForReading(const char* name);

// Waits for the exclusive advisory lock on the open file `fd`, held until
// the descriptor is closed. Where the file system has no locks the run goes
// on unlocked.
void LockOpenFile(int fd);

// The file name of the page from the option's Windows-1252 bytes, in the
// form the layer's calls take. Gives 0, or 1 when the bytes cannot name a
// file (a NUL among them, no character for a byte, too long).
int PageFileName(const char* bytes, std::size_t length, char* name, std::size_t nameSize);

// True when `replacement` would replace the existing file `name` (the same
// file under another name included).
bool ReplacesFile(const FileReplacement& replacement, const char* name);
