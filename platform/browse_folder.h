// The browse-for-folder box: a tree of folders under a line of text, an
// edit box for the path, OK and Cancel.
#pragma once

#include "platform/windows_types.h"

// Asks the user for a folder and waits for the answer. `caption` and `text`
// are Windows-1252; the box opens on the folder that `path` names, or on the
// current directory when `path` is empty (where the system's box can take
// no start folder, always there). With an owner
// the box is modal to it; without, it blocks no window. Gives TRUE and the
// chosen folder's path in `path`, as the file system spells it and NUL-
// terminated, or FALSE when the user cancelled or the path does not fit in
// `size` bytes.
BOOL BrowseForFolder(HWND owner, const char* caption, const char* text, char* path, int size);

// Decides on a folder the user chose: TRUE takes it, FALSE sends the user
// back to the box. It may show message boxes of its own.
using FolderCheck = BOOL (*)(const char* path, void* context);

// BrowseForFolder with `check` run on each folder chosen. Where the box can
// wait for the answer (Qt) it stays open meanwhile, so the check's boxes sit
// over it and a refused path stays typed; elsewhere the box comes again.
// Gives TRUE once `check` took a folder, FALSE when the user cancelled.
BOOL BrowseForCheckedFolder(HWND owner, const char* caption, const char* text, char* path, int size,
                            FolderCheck check, void* context);
