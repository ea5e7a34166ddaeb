// CDialog on Windows: DialogBoxIndirectParamW over a template built in
// memory, the system's dialog manager for the keyboard, and the dialog
// colours through WM_CTLCOLOR*.
#include "platform/dialog.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog_host.h"
#include "platform/running_dialogs.h"
#include "platform/win32/dialog_colors.h"
#include "platform/win32/dialog_resource.h"
#include "platform/win32/message_box.h"
#include "platform/win32/win32.h"

namespace {

constexpr wchar_t kEditProcedure[] = L"corvel.edit.procedure";

// What WM_INITDIALOG is given in its lParam.
struct DialogStart {
    CDialog* dialog;
    const DialogTemplate* dialogTemplate;
    // The owner that a dialog without one was given, to enable again.
    HWND keepEnabled;
};
// Set on an icon control whose icon was loaded here, to destroy with it.
constexpr wchar_t kOwnIcon[] = L"corvel.icon";
// The running dialog's template.
constexpr wchar_t kTemplate[] = L"corvel.template";
// Posted once the system has laid a dialog out for a new DPI.
constexpr UINT kReloadIcons = WM_APP + 1;

// Functions of Windows 10 (user32) and Vista (comctl32), looked up so that
// the program still starts where they are missing.
template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) handle = LoadLibraryW(module);
    return handle != nullptr
               ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)))
               : nullptr;
}

UINT DpiOf(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpi =
        SystemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
    if (getDpi != nullptr) return getDpi(window);
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return static_cast<UINT>(dpi);
}

// The icon's size on the window's monitor (for SM_CXICON 32 at 96 DPI,
// for SM_CXSMICON 16), scaled down from the group's largest image rather
// than stretched up from a small one.
HICON LoadIconForDpi(WORD id, HWND window, int metric = SM_CXICON) {
    const UINT dpi = DpiOf(window);
    using MetricsFunction = int(WINAPI*)(int, UINT);
    static const auto metrics =
        SystemFunction<MetricsFunction>(L"user32.dll", "GetSystemMetricsForDpi");
    const int size =
        metrics != nullptr ? metrics(metric, dpi) : MulDiv(metric == SM_CXICON ? 32 : 16, dpi, 96);
    using ScaleDownFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    static const auto scaleDown =
        SystemFunction<ScaleDownFunction>(L"comctl32.dll", "LoadIconWithScaleDown");
    HICON icon = nullptr;
    if (scaleDown == nullptr ||
        FAILED(scaleDown(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), size, size, &icon))) {
        icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
    }
    return icon;
}

// The icon controls of the template, which the dialog manager sized for
// the system's 32-pixel icon, get the icon of the window's DPI; a control
// takes the size of its new icon. The controls are the template's items
// in order.
void LoadIcons(HWND dialog, const DialogTemplate& dialogTemplate) {
    HWND child = GetWindow(dialog, GW_CHILD);
    for (std::size_t i = 0; i < dialogTemplate.itemCount && child != nullptr;
         ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const DialogItem& item = dialogTemplate.items[i];
        if (item.controlClass != ControlClass::Static || (item.style & SS_TYPEMASK) != SS_ICON) {
            continue;
        }
        const HICON icon = LoadIconForDpi(static_cast<WORD>(std::atoi(item.text)), dialog);
        if (icon == nullptr) continue;  // the system's own stays
        const auto previous = reinterpret_cast<HICON>(
            SendMessageW(child, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
        if (GetPropW(child, kOwnIcon) != nullptr && previous != nullptr) DestroyIcon(previous);
        SetPropW(child, kOwnIcon, icon);
        // A larger icon may reach under the controls beside it, which
        // would paint their background over it.
        RECT iconRect;
        GetWindowRect(child, &iconRect);
        for (HWND other = GetWindow(child, GW_HWNDNEXT); other != nullptr;
             other = GetWindow(other, GW_HWNDNEXT)) {
            RECT otherRect, overlap;
            GetWindowRect(other, &otherRect);
            if (IntersectRect(&overlap, &iconRect, &otherRect)) {
                SetWindowLongPtrW(other, GWL_STYLE,
                                  GetWindowLongPtrW(other, GWL_STYLE) | WS_CLIPSIBLINGS);
            }
        }
    }
}

// The program's icon (group 2) on a window of its own, the form: the
// taskbar and the Alt+Tab list show it, at the window's DPI.
constexpr WORD kProgramIcon = 2;
void SetWindowIcons(HWND window) {
    for (const auto& [which, metric] :
         {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
        const HICON icon = LoadIconForDpi(kProgramIcon, window, metric);
        if (icon == nullptr) continue;
        const auto previous = reinterpret_cast<HICON>(SendMessageW(
            window, WM_SETICON, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(icon)));
        if (previous != nullptr) DestroyIcon(previous);
    }
}

void DestroyWindowIcons(HWND window) {
    for (const WPARAM which : {ICON_BIG, ICON_SMALL}) {
        const auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_SETICON, which, 0));
        if (icon != nullptr) DestroyIcon(icon);
    }
}

BOOL CALLBACK DestroyOwnIcon(HWND control, LPARAM) {
    if (const HANDLE icon = RemovePropW(control, kOwnIcon)) {
        SendMessageW(control, STM_SETICON, 0, 0);
        DestroyIcon(static_cast<HICON>(icon));
    }
    return TRUE;
}

// A multi-line box that does not want Enter is one line high (the
// headline): a line break in it becomes the one space it is posted as, so
// that the box shows what the page gets.
bool IsOneLineBox(HWND edit) {
    const LONG_PTR style = GetWindowLongPtrW(edit, GWL_STYLE);
    return (style & ES_MULTILINE) != 0 && (style & ES_WANTRETURN) == 0;
}

std::wstring Spaced(const std::wstring& text, DWORD* caret) {
    std::wstring spaced;
    DWORD spacedCaret = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool pair = c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n';
        if (!pair) {
            const bool lineBreak = c == L'\r' || c == L'\n' || c == L'\u2028' || c == L'\u2029';
            spaced.push_back(lineBreak ? L' ' : c);
        }
        if (i < *caret && !pair) ++spacedCaret;
    }
    *caret = spacedCaret;
    return spaced;
}

// A break that came in another way than a paste (Ctrl+Enter).
void SpaceOutLineBreaks(HWND edit) {
    if (!IsOneLineBox(edit)) return;
    const int length = GetWindowTextLengthW(edit);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), length + 1)));
    if (text.find_first_of(L"\r\n\u2028\u2029") == std::wstring::npos) return;
    DWORD caret = 0;
    SendMessageW(edit, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    SetWindowTextW(edit, Spaced(text, &caret).c_str());
    SendMessageW(edit, EM_SETSEL, caret, caret);
}

// A paste into a one-line box: a box one line high without ES_AUTOVSCROLL
// would refuse a text of several lines whole, without a word, so the text
// goes in with its breaks as spaces.
void PasteOnOneLine(HWND edit) {
    // Another program (under Wine, its clipboard thread fetching the X
    // selection) may hold the clipboard for a moment: tried again for up
    // to half a second, as the file layer tries a file held by a scanner.
    const ULONGLONG deadline = GetTickCount64() + 500;
    while (!OpenClipboard(edit)) {
        if (GetTickCount64() > deadline) return;
        Sleep(10);
    }
    std::wstring text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) text = units;
        GlobalUnlock(data);
    }
    CloseClipboard();
    DWORD caret = 0;
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(Spaced(text, &caret).c_str()));
}

// The dialog manager asks an edit box which keys it wants; a multi-line box
// says all, which leaves Tab, Esc and Enter to the box itself, and each
// system's box does something else with them. Here Tab and Esc always go
// to the dialog, and Enter too unless the box has ES_WANTRETURN: the
// dialog's keyboard as its template describes it.
LRESULT CALLBACK EditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(edit, kEditProcedure));
    if (message == WM_PASTE && IsOneLineBox(edit)) {
        PasteOnOneLine(edit);
        return 0;
    }
    LRESULT result = CallWindowProcW(old, edit, message, wParam, lParam);
    if (message == WM_GETDLGCODE && (GetWindowLongPtrW(edit, GWL_STYLE) & ES_WANTRETURN) != 0) {
        // Tab into a box that wants Enter, a news text, would select all of
        // it, and the next key would replace it: it keeps its caret and
        // selection instead.
        result &= ~static_cast<LRESULT>(DLGC_HASSETSEL);
    }
    if (message == WM_GETDLGCODE && lParam != 0) {
        const MSG* key = reinterpret_cast<const MSG*>(lParam);
        const bool wantReturn = (GetWindowLongPtrW(edit, GWL_STYLE) & ES_WANTRETURN) != 0;
        if ((key->message == WM_KEYDOWN || key->message == WM_CHAR) &&
            (key->wParam == VK_TAB || key->wParam == VK_ESCAPE ||
             (key->wParam == VK_RETURN && !wantReturn))) {
            result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        }
    } else if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(edit, kEditProcedure);
    }
    return result;
}

BOOL CALLBACK SubclassEdit(HWND control, LPARAM) {
    wchar_t className[8];
    if (GetClassNameW(control, className, 8) > 0 && lstrcmpiW(className, L"Edit") == 0) {
        // The system's own limit (30,000 characters) would cut a longer
        // paste without a word; the form says what is too long instead.
        SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
        SetPropW(control, kEditProcedure,
                 reinterpret_cast<HANDLE>(GetWindowLongPtrW(control, GWLP_WNDPROC)));
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProcedure));
    }
    return TRUE;
}

// The dialog procedure: the dialog and its template come in
// WM_INITDIALOG's lParam (a DialogStart).
INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto& start = *reinterpret_cast<const DialogStart*>(lParam);
        CDialog* dialog = start.dialog;
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        if (start.keepEnabled != nullptr && GetWindow(window, GW_OWNER) == start.keepEnabled) {
            EnableWindow(start.keepEnabled, TRUE);
        }
        PushRunningDialog(window);
        EnumChildWindows(window, &SubclassEdit, 0);
        PaintButtonsInDialogColors(window);
        SetPropW(window, kTemplate, const_cast<DialogTemplate*>(start.dialogTemplate));
        LoadIcons(window, *start.dialogTemplate);
        // A frame with a minimize box is a window of its own (the form).
        if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_MINIMIZEBOX) != 0) SetWindowIcons(window);
        CentreOnOwner(window);
        // TRUE: the system gives the focus to the first WS_TABSTOP
        // control, which it passes in wParam. An EndDialog in
        // OnInitDialog has ended the window already.
        return DialogHost::Started(*dialog, window);
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    if (const INT_PTR brush = AnswerColorMessage(message, reinterpret_cast<HDC>(wParam))) {
        return brush;
    }
    switch (message) {
        case WM_DRAWITEM:
            return DrawDialogButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        case WM_SETTINGCHANGE:
        case WM_SYSCOLORCHANGE:
            OnSystemColorsChanged(window);
            return FALSE;
        case WM_DPICHANGED:
            // The system scales the dialog and its controls itself.
            PostMessageW(window, kReloadIcons, 0, 0);
            return FALSE;
        case kReloadIcons:
            if (const auto* t = static_cast<const DialogTemplate*>(GetPropW(window, kTemplate))) {
                LoadIcons(window, *t);
            }
            if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_MINIMIZEBOX) != 0) {
                SetWindowIcons(window);
            }
            return TRUE;
        case WM_DESTROY:
            EnumChildWindows(window, &DestroyOwnIcon, 0);
            DestroyWindowIcons(window);
            RemovePropW(window, kTemplate);
            return FALSE;
        default:
            break;
    }
    if (message == WM_COMMAND) {
        // Buttons, and the dialog manager's IDOK and IDCANCEL; an edit
        // box's notifications are no commands.
        const WORD code = HIWORD(wParam);
        if (code == EN_CHANGE && lParam != 0) SpaceOutLineBreaks(reinterpret_cast<HWND>(lParam));
        if (code == BN_CLICKED || code == 1) {
            dialog->OnCommand(static_cast<short>(LOWORD(wParam)));
        }
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool IsDialogShown(HWND dialog) {
    return IsWindow(dialog) && IsWindowVisible(dialog);
}

bool DialogHost::Run(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    const std::vector<WORD> resource = BuildDialogResource(dialogTemplate);
    // A dialog without owner over a running one is owned by it, which keeps
    // it above, and leaves it enabled (WM_INITDIALOG, once the system has
    // disabled it).
    DialogStart start{&dialog, &dialogTemplate, nullptr};
    if (owner == nullptr) {
        owner = InnermostRunningDialog();
        if (owner != nullptr && IsWindowEnabled(owner)) start.keepEnabled = owner;
    }
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(resource.data()), owner,
        &DialogProcedure, reinterpret_cast<LPARAM>(&start));
    if (const HWND window = dialog.GetSafeHwnd()) PopRunningDialog(window);
    Stopped(dialog);
    return result != -1;
}

void DialogHost::EndWindow(HWND window, int result) {
    ::EndDialog(window, result);
}

void CDialog::GotoDlgCtrl(int id) {
    if (const HWND control = GetDlgItem(m_hWnd, id)) {
        SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
}
