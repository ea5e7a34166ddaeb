// BrowseForCheckedFolder for a folder box that cannot wait for a check: the
// shell's returns only once it has closed, so the check follows it and a
// refused folder opens the box again on it.
#include "platform/browse_folder.h"

FolderChoice BrowseForCheckedFolder(HWND owner, const char* caption, const char* text,
                                    std::string& path, FolderCheck check, void* context) {
    for (;;) {
        const FolderChoice choice = BrowseForFolder(owner, caption, text, path);
        if (choice != FolderChoice::kChosen || check(path.c_str(), context)) return choice;
    }
}
