// The calls with which the Windows file layer puts a new version in place,
// removes its temporary file and locks the site, as pointers. They point at
// the system's own; a test points one at a fake to make it fail the ways its
// documentation allows, which a healthy system (or Wine) seldom shows.
#pragma once

#include <windows.h>

struct Win32FileCalls {
    decltype(&ReplaceFileW) replaceFile;
    decltype(&MoveFileExW) moveFile;
    decltype(&DeleteFileW) deleteFile;
    decltype(&LockFileEx) lockFile;
};

extern Win32FileCalls g_fileCalls;
