// The calls with which the folder chooser makes its box and reads the
// answer, as pointers. They point at the system's own; a test points one
// at a fake to make it fail the ways its documentation allows (no file
// dialog from COM, no result, no file-system path), which Wine never shows.
#pragma once

#include "platform/win32/win32.h"
// After windows.h, which they need.
#include <shlobj.h>
#include <shobjidl.h>

struct Win32BrowseCalls {
    // CoCreateInstance of the shell's file dialog.
    HRESULT (*createFileDialog)(IFileOpenDialog** dialog);
    HRESULT (*show)(IFileOpenDialog& dialog, HWND owner);
    HRESULT (*getResult)(IFileOpenDialog& dialog, IShellItem** item);
    HRESULT (*getPath)(IShellItem& item, PWSTR* path);
    // The folder tree, for where COM gives no file dialog.
    PIDLIST_ABSOLUTE (*browseForFolder)(BROWSEINFOW* info);
    BOOL (*pathFromIdList)(PCIDLIST_ABSOLUTE list, PWSTR path, DWORD size);
};

extern Win32BrowseCalls g_browseCalls;
