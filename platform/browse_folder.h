// The browse-for-folder box: the window system's own box for picking a
// folder.
#pragma once

#include <string>

#include "platform/windows_types.h"

enum class FolderChoice { kChosen, kCancelled, kFailed };

// Asks the user for a folder and waits for the answer. `caption` and `text`
// are UTF-8; the box opens on the current directory. With an owner the box
// is modal to it; without, it blocks no window. On kChosen, `path` holds
// the chosen folder's path as UTF-8, of any length. kFailed: the box could
// not be shown or gave no folder of the file system, which the caller must
// say, as it is no cancel.
FolderChoice BrowseForFolder(HWND owner, const char* caption, const char* text, std::string& path);
