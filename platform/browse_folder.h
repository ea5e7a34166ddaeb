// The browse-for-folder box: the window system's own box for picking a
// folder.
#pragma once

#include <string>

#include "platform/windows_types.h"

enum class FolderChoice { kChosen, kCancelled, kFailed };

// Asks the user for a folder and waits for the answer. `caption` and `text`
// are UTF-8; the box opens on the folder that `path` names (UTF-8), or on
// the current directory when `path` is empty (where the system's box can
// take no start folder, always there). With an owner the box is modal to
// it; without, it blocks no window. On kChosen, `path` holds the chosen
// folder's path as UTF-8, of any length. kFailed: the box could not be
// shown or gave no folder of the file system, which the caller must say,
// as it is no cancel.
FolderChoice BrowseForFolder(HWND owner, const char* caption, const char* text, std::string& path);

// Decides on a folder the user chose (UTF-8): TRUE takes it, FALSE sends
// the user back to the box. It may show message boxes of its own.
using FolderCheck = BOOL (*)(const char* path, void* context);

// BrowseForFolder with `check` run on each folder chosen. Where the box can
// wait for the answer (Qt) it stays open meanwhile, so the check's boxes sit
// over it and a refused path stays typed; elsewhere the box comes again.
// Gives kChosen once `check` took a folder.
FolderChoice BrowseForCheckedFolder(HWND owner, const char* caption, const char* text,
                                    std::string& path, FolderCheck check, void* context);
