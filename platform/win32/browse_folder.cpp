// The browse-for-folder box on Windows: the shell's file dialog picking
// folders (address bar, paste, Quick Access), or the older folder tree
// where COM gives no such dialog. Neither keeps the choice. Paths stay
// UTF-16 until the one conversion to the program's UTF-8.
#include "platform/browse_folder.h"

#include <string>

#include "platform/win32/browse_calls.h"
#include "platform/win32/text.h"
// After windows.h, which it needs.
#include <objbase.h>

Win32BrowseCalls g_browseCalls = {
    [](IFileOpenDialog** dialog) {
        return CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(dialog));
    },
    [](IFileOpenDialog& dialog, HWND owner) { return dialog.Show(owner); },
    [](IFileOpenDialog& dialog, IShellItem** item) { return dialog.GetResult(item); },
    [](IShellItem& item, PWSTR* path) { return item.GetDisplayName(SIGDN_FILESYSPATH, path); },
    &SHBrowseForFolderW,
    [](PCIDLIST_ABSOLUTE list, PWSTR path, DWORD size) {
        return SHGetPathFromIDListEx(list, path, size, GPFIDL_DEFAULT);
    },
};

namespace {

std::wstring CurrentDirectory() {
    std::wstring here(GetCurrentDirectoryW(0, nullptr), L'\0');
    here.resize(GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
    return here;
}

std::string Utf8Path(const wchar_t* path) {
    return Utf8FromWide(path, wcslen(path));
}

FolderChoice PickWithFileDialog(IFileOpenDialog& dialog, HWND owner, const std::wstring& caption,
                                std::string& path) {
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.GetOptions(&options);
    dialog.SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                      FOS_NOCHANGEDIR);
    dialog.SetTitle(caption.c_str());
    IShellItem* start = nullptr;
    if (SUCCEEDED(SHCreateItemFromParsingName(CurrentDirectory().c_str(), nullptr,
                                              IID_PPV_ARGS(&start)))) {
        dialog.SetFolder(start);
        start->Release();
    }
    const HRESULT shown = g_browseCalls.show(dialog, owner);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return FolderChoice::kCancelled;
    if (FAILED(shown)) return FolderChoice::kFailed;
    IShellItem* chosen = nullptr;
    if (FAILED(g_browseCalls.getResult(dialog, &chosen)) || chosen == nullptr) {
        return FolderChoice::kFailed;
    }
    wchar_t* name = nullptr;
    const HRESULT named = g_browseCalls.getPath(*chosen, &name);
    chosen->Release();
    if (FAILED(named) || name == nullptr) return FolderChoice::kFailed;
    path = Utf8Path(name);
    CoTaskMemFree(name);
    return FolderChoice::kChosen;
}

// Opens the folder tree on the current directory.
int CALLBACK OnBoxMessage(HWND box, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) SendMessageW(box, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

FolderChoice PickWithFolderTree(HWND owner, const std::wstring& text, std::string& path) {
    const std::wstring here = CurrentDirectory();
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = text.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = &OnBoxMessage;
    info.lParam = reinterpret_cast<LPARAM>(here.c_str());
    PIDLIST_ABSOLUTE chosen = g_browseCalls.browseForFolder(&info);
    if (chosen == nullptr) return FolderChoice::kCancelled;
    // The long form takes any length; MAX_PATH would cut a deep folder.
    std::wstring folder(32768, L'\0');
    const BOOL named =
        g_browseCalls.pathFromIdList(chosen, folder.data(), static_cast<DWORD>(folder.size()));
    CoTaskMemFree(chosen);
    if (!named) return FolderChoice::kFailed;
    path = Utf8Path(folder.c_str());
    return FolderChoice::kChosen;
}

}  // namespace

FolderChoice BrowseForFolder(HWND owner, const char* caption, const char* text, std::string& path) {
    path.clear();
    const std::wstring wideCaption = WideFromUtf8(caption != nullptr ? caption : "");
    const std::wstring wideText = WideFromUtf8(text != nullptr ? text : "");
    // Both boxes need COM on this thread; it is ended again below only
    // where this call started it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IFileOpenDialog* dialog = nullptr;
    FolderChoice choice;
    if (SUCCEEDED(g_browseCalls.createFileDialog(&dialog)) && dialog != nullptr) {
        choice = PickWithFileDialog(*dialog, owner, wideCaption, path);
        dialog->Release();
    } else {
        choice = PickWithFolderTree(owner, wideText, path);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (choice != FolderChoice::kChosen) path.clear();
    return choice;
}
