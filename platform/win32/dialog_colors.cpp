#include "platform/win32/dialog_colors.h"

#include "platform/dialog_colors.h"

namespace {

constexpr wchar_t kOldProcedure[] = L"corvel.colors.procedure";

HBRUSH BrushOf(COLORREF color) {
    // One brush per colour for the life of the program; SetDialogBkColor
    // is called once.
    static HBRUSH brush = nullptr;
    static COLORREF brushColor = 0;
    if (brush == nullptr || brushColor != color) {
        if (brush != nullptr) DeleteObject(brush);
        brush = CreateSolidBrush(color);
        brushColor = color;
    }
    return brush;
}

LRESULT CALLBACK ColoredProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(window, kOldProcedure));
    if (const INT_PTR brush = AnswerColorMessage(message, reinterpret_cast<HDC>(wParam))) {
        return brush;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(window, kOldProcedure);
    }
    return CallWindowProcW(old, window, message, wParam, lParam);
}

}  // namespace

INT_PTR AnswerColorMessage(UINT message, HDC dc) {
    if (message != WM_CTLCOLORDLG && message != WM_CTLCOLORSTATIC && message != WM_CTLCOLORBTN) {
        return 0;
    }
    const DialogColors colors = GetDialogColors();
    if (!colors.set) return 0;
    SetTextColor(dc, colors.text);
    SetBkColor(dc, colors.background);
    return reinterpret_cast<INT_PTR>(BrushOf(colors.background));
}

void ColorSystemDialog(HWND dialog) {
    if (!GetDialogColors().set || GetPropW(dialog, kOldProcedure) != nullptr) return;
    const LONG_PTR old = GetWindowLongPtrW(dialog, GWLP_WNDPROC);
    SetPropW(dialog, kOldProcedure, reinterpret_cast<HANDLE>(old));
    SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ColoredProcedure));
}
