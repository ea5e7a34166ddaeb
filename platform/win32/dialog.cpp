// CDialog on Windows: DialogBoxIndirectParamW over a template built in
// memory, the system's dialog manager for the keyboard, and the dialog
// colours through WM_CTLCOLOR*.
#include "platform/dialog.h"

#include <vector>

#include "platform/dialog_host.h"
#include "platform/running_dialogs.h"
#include "platform/win32/dialog_colors.h"
#include "platform/win32/dialog_resource.h"
#include "platform/win32/win32.h"

namespace {

constexpr wchar_t kEditProcedure[] = L"corvel.edit.procedure";

// The owner that a dialog without one was given, to enable again.
HWND g_keepEnabled = nullptr;

// The dialog manager asks an edit box which keys it wants; a multi-line box
// says all, which leaves Tab, Esc and Enter to the box itself, and each
// system's box does something else with them. Here Tab and Esc always go
// to the dialog, and Enter too unless the box has ES_WANTRETURN: the
// dialog's keyboard as its template describes it.
LRESULT CALLBACK EditProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(edit, kEditProcedure));
    LRESULT result = CallWindowProcW(old, edit, message, wParam, lParam);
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
        SetPropW(control, kEditProcedure,
                 reinterpret_cast<HANDLE>(GetWindowLongPtrW(control, GWLP_WNDPROC)));
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProcedure));
    }
    return TRUE;
}

// The dialog procedure: the dialog comes in WM_INITDIALOG's lParam.
INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        if (g_keepEnabled != nullptr && GetWindow(window, GW_OWNER) == g_keepEnabled) {
            EnableWindow(g_keepEnabled, TRUE);
        }
        g_keepEnabled = nullptr;
        PushRunningDialog(window);
        EnumChildWindows(window, &SubclassEdit, 0);
        PaintButtonsInDialogColors(window);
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
    if (message == WM_COMMAND) {
        // Buttons, and the dialog manager's IDOK and IDCANCEL; an edit
        // box's notifications are no commands.
        const WORD code = HIWORD(wParam);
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
    if (owner == nullptr) {
        owner = InnermostRunningDialog();
        if (owner != nullptr && IsWindowEnabled(owner)) g_keepEnabled = owner;
    }
    const INT_PTR result = DialogBoxIndirectParamW(
        GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(resource.data()), owner,
        &DialogProcedure, reinterpret_cast<LPARAM>(&dialog));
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
