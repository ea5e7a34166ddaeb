// The browse-for-folder box on Windows: the shell's own folder box, which
// keeps nothing of the choice. The path comes back as UTF-8, as the
// program's file names are.
#include "platform/browse_folder.h"

#include <cstring>
#include <string>

#include "platform/win32/dialog_colors.h"
#include "platform/win32/text.h"
#include "platform/win32/win32.h"
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>

namespace {

struct BoxStart {
    const wchar_t* caption;
    const wchar_t* folder;
};

// Gives the box its caption and colours, and opens it on the current
// directory.
int CALLBACK OnBoxMessage(HWND box, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        const auto* start = reinterpret_cast<const BoxStart*>(data);
        SetWindowTextW(box, start->caption);
        ColorSystemDialog(box);
        SendMessageW(box, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(start->folder));
    }
    return 0;
}

}  // namespace

BOOL BrowseForFolder(HWND owner, const char* caption, const char* text, char* path, int size) {
    if (path == nullptr || size <= 0) return FALSE;
    const std::wstring wideCaption = WideFromUtf8(caption != nullptr ? caption : "");
    const std::wstring wideText = WideFromUtf8(text != nullptr ? text : "");
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    const BoxStart start{wideCaption.c_str(), here};

    // The new-style box needs COM on this thread; it is ended again below
    // only where this call started it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = wideText.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = &OnBoxMessage;
    info.lParam = reinterpret_cast<LPARAM>(&start);
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    BOOL done = FALSE;
    if (chosen != nullptr) {
        wchar_t folder[MAX_PATH];
        if (SHGetPathFromIDListW(chosen, folder)) {
            const int bytes =
                WideCharToMultiByte(CP_UTF8, 0, folder, -1, path, size, nullptr, nullptr);
            done = bytes > 0 ? TRUE : FALSE;
        }
        CoTaskMemFree(chosen);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (!done) path[0] = '\0';
    return done;
}
