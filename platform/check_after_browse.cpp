// BrowseForCheckedFolder for a folder box that cannot wait for a check: the
// shell's returns only once it has closed, so the check follows it and a
// refused folder opens the box again on it.
#include "platform/browse_folder.h"

BOOL BrowseForCheckedFolder(HWND owner, const char* caption, const char* text, char* path, int size,
                            FolderCheck check, void* context) {
    for (;;) {
        if (!BrowseForFolder(owner, caption, text, path, size)) return FALSE;
        if (check(path, context)) return TRUE;
    }
}
