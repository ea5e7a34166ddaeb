#include "platform/win32/dialog_colors.h"

#include <string>

#include "platform/dialog_colors.h"

namespace {

constexpr wchar_t kOldButtonProcedure[] = L"corvel.colors.button";
// Set on a button that is the dialog's default: BS_OWNERDRAW takes the
// place of BS_DEFPUSHBUTTON in its style.
constexpr wchar_t kDefaultButton[] = L"corvel.colors.default";

bool SystemHighContrast() {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof contrast;
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

HighContrastQuery g_highContrastQuery = &SystemHighContrast;
// Read once and again only when the system says its colours changed.
enum class Contrast { kUnread, kNormal, kHigh } g_contrast = Contrast::kUnread;

bool HighContrast() {
    if (g_contrast == Contrast::kUnread) {
        g_contrast = g_highContrastQuery() ? Contrast::kHigh : Contrast::kNormal;
    }
    return g_contrast == Contrast::kHigh;
}

// The colours to paint with, when corvel chooses any.
bool OwnColors(DialogColors& colors) {
    colors = GetDialogColors();
    return colors.set && !HighContrast();
}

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

// The label as DT_HIDEPREFIX would draw it, which not every system's
// DrawText honours: each "&" that marks an access key dropped, "&&" one "&".
std::wstring WithoutAccessKeys(const std::wstring& label) {
    std::wstring plain;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == L'&' && i + 1 < label.size()) ++i;
        plain += label[i];
    }
    return plain;
}

bool IsDefault(HWND button) {
    return GetPropW(button, kDefaultButton) != nullptr;
}

// The dialog manager moves the default between push buttons by their
// WM_GETDLGCODE answers and BM_SETSTYLE; an owner-drawn button answers as
// the push button it was, and keeps BS_OWNERDRAW whatever style it is
// given.
LRESULT CALLBACK ButtonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto old = reinterpret_cast<WNDPROC>(GetPropW(button, kOldButtonProcedure));
    switch (message) {
        case WM_GETDLGCODE:
            return DLGC_BUTTON | (IsDefault(button) ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        case BM_SETSTYLE: {
            const bool isDefault = (wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
            if (isDefault) {
                SetPropW(button, kDefaultButton, reinterpret_cast<HANDLE>(1));
            } else {
                RemovePropW(button, kDefaultButton);
            }
            return CallWindowProcW(old, button, message, (wParam & ~BS_TYPEMASK) | BS_OWNERDRAW,
                                   lParam);
        }
        case WM_NCDESTROY:
            SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
            RemovePropW(button, kOldButtonProcedure);
            RemovePropW(button, kDefaultButton);
            break;
        default:
            break;
    }
    return CallWindowProcW(old, button, message, wParam, lParam);
}

BOOL CALLBACK OwnPushButton(HWND control, LPARAM) {
    wchar_t className[8];
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    const LONG_PTR type = style & BS_TYPEMASK;
    if (GetClassNameW(control, className, 8) == 0 || lstrcmpiW(className, L"Button") != 0 ||
        (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) ||
        GetPropW(control, kOldButtonProcedure) != nullptr) {
        return TRUE;
    }
    if (type == BS_DEFPUSHBUTTON) SetPropW(control, kDefaultButton, reinterpret_cast<HANDLE>(1));
    SetPropW(control, kOldButtonProcedure,
             reinterpret_cast<HANDLE>(GetWindowLongPtrW(control, GWLP_WNDPROC)));
    SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProcedure));
    SetWindowLongPtrW(control, GWL_STYLE, (style & ~BS_TYPEMASK) | BS_OWNERDRAW);
    InvalidateRect(control, nullptr, TRUE);
    return TRUE;
}

}  // namespace

HighContrastQuery SetHighContrastQuery(HighContrastQuery query) {
    const HighContrastQuery previous = g_highContrastQuery;
    g_highContrastQuery = query;
    g_contrast = Contrast::kUnread;
    return previous;
}

void PaintButtonsInDialogColors(HWND dialog) {
    // Owner-drawn even under High Contrast, which may end while the dialog
    // runs; they are drawn in the system's colours meanwhile.
    if (GetDialogColors().set) EnumChildWindows(dialog, &OwnPushButton, 0);
}

bool DrawDialogButton(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_BUTTON || GetPropW(item.hwndItem, kOldButtonProcedure) == nullptr) {
        return false;
    }
    DialogColors colors;
    if (!OwnColors(colors)) {
        colors.background = GetSysColor(COLOR_BTNFACE);
        colors.text = GetSysColor(COLOR_BTNTEXT);
    }
    const HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool pushed = (item.itemState & ODS_SELECTED) != 0;
    // The keyboard cues: the focus rectangle and the underlined access keys
    // only once the keyboard was used, as the system's buttons do.
    const LRESULT cues = SendMessageW(item.hwndItem, WM_QUERYUISTATE, 0, 0);
    const bool showFocus = (item.itemState & ODS_FOCUS) != 0 &&
                           (item.itemState & ODS_NOFOCUSRECT) == 0 && (cues & UISF_HIDEFOCUS) == 0;
    const bool hidePrefix = (item.itemState & ODS_NOACCEL) != 0 || (cues & UISF_HIDEACCEL) != 0;
    const HBRUSH background = CreateSolidBrush(colors.background);
    FillRect(dc, &r, background);
    DeleteObject(background);
    if (IsDefault(item.hwndItem)) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    DrawEdge(dc, &r, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
    const int length = GetWindowTextLengthW(item.hwndItem);
    std::wstring label(static_cast<std::size_t>(length) + 1, L'\0');
    label.resize(static_cast<std::size_t>(GetWindowTextW(item.hwndItem, label.data(), length + 1)));
    if (hidePrefix) label = WithoutAccessKeys(label);
    const HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldText = SetTextColor(
        dc, (item.itemState & ODS_DISABLED) != 0 ? GetSysColor(COLOR_GRAYTEXT) : colors.text);
    RECT textRect = r;
    if (pushed) OffsetRect(&textRect, 1, 1);
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &textRect,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | (hidePrefix ? DT_NOPREFIX : 0));
    SetTextColor(dc, oldText);
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
    if (showFocus) {
        InflateRect(&r, -1, -1);
        DrawFocusRect(dc, &r);
    }
    return true;
}

void OnSystemColorsChanged(HWND dialog) {
    // Every open dialog gets the message; each repaints, whatever the
    // first one read.
    g_contrast = Contrast::kUnread;
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

INT_PTR AnswerColorMessage(UINT message, HDC dc) {
    if (message != WM_CTLCOLORDLG && message != WM_CTLCOLORSTATIC && message != WM_CTLCOLORBTN) {
        return 0;
    }
    DialogColors colors;
    if (!OwnColors(colors)) return 0;
    SetTextColor(dc, colors.text);
    SetBkColor(dc, colors.background);
    return reinterpret_cast<INT_PTR>(BrushOf(colors.background));
}
