#include "platform/win32/dialog_colors.h"

#include "platform/dialog_colors.h"

namespace {

constexpr wchar_t kOldButtonProcedure[] = L"corvel.colors.button";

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

void PaintButton(HWND button, HDC dc, COLORREF background, COLORREF text) {
    RECT r;
    GetClientRect(button, &r);
    const LRESULT state = SendMessageW(button, BM_GETSTATE, 0, 0);
    const bool pushed = (state & BST_PUSHED) != 0;
    const bool isDefault = (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    FillRect(dc, &r, BrushOf(background));
    if (isDefault) {
        FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        InflateRect(&r, -1, -1);
    }
    DrawEdge(dc, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
    wchar_t label[64] = L"";
    GetWindowTextW(button, label, 64);
    const HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, IsWindowEnabled(button) ? text : GetSysColor(COLOR_GRAYTEXT));
    RECT textRect = r;
    if (pushed) OffsetRect(&textRect, 1, 1);
    DrawTextW(dc, label, -1, &textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(dc, oldFont);
    if (GetFocus() == button) {
        InflateRect(&r, -1, -1);
        DrawFocusRect(dc, &r);
    }
}

// The system draws a button straight away on many messages, not only in
// WM_PAINT; after each of those it is drawn again here.
bool ChangesThePicture(UINT message) {
    switch (message) {
        case BM_SETSTATE:
        case BM_SETSTYLE:
        case BM_SETCHECK:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
        case WM_SETTEXT:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CAPTURECHANGED:
        case WM_UPDATEUISTATE:
            return true;
        default:
            return false;
    }
}

LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(button, kOldButtonProcedure));
    const DialogColors colors = GetDialogColors();
    if (message == WM_PAINT && colors.set) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(button, &paint);
        PaintButton(button, dc, colors.background, colors.text);
        EndPaint(button, &paint);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(button, kOldButtonProcedure);
        return CallWindowProcW(old, button, message, wParam, lParam);
    }
    const LRESULT result = CallWindowProcW(old, button, message, wParam, lParam);
    if (colors.set && ChangesThePicture(message)) {
        RedrawWindow(button, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    return result;
}

BOOL CALLBACK SubclassPushButton(HWND control, LPARAM) {
    wchar_t className[8];
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    if (GetClassNameW(control, className, 8) > 0 && lstrcmpiW(className, L"Button") == 0 &&
        (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) &&
        GetPropW(control, kOldButtonProcedure) == nullptr) {
        SetPropW(control, kOldButtonProcedure,
                 reinterpret_cast<HANDLE>(GetWindowLongPtrW(control, GWLP_WNDPROC)));
        SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProcedure));
        InvalidateRect(control, nullptr, TRUE);
    }
    return TRUE;
}

}  // namespace

void PaintButtonsInDialogColors(HWND dialog) {
    if (GetDialogColors().set) EnumChildWindows(dialog, &SubclassPushButton, 0);
}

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
