// CWnd::GetDlgItemText on Windows: the control's text through the W API, as
// UTF-8.
#include "platform/wnd.h"

#include <string>

#include "platform/item_text.h"
#include "platform/win32/text.h"
#include "platform/win32/win32.h"

void CWnd::BringToFront() {
    if (m_hWnd == nullptr) return;
    BringWindowToTop(m_hWnd);
    SetForegroundWindow(m_hWnd);
}

std::string CWnd::GetDlgItemText(int id) const {
    const HWND control = GetDlgItem(m_hWnd, id);
    if (control == nullptr) return {};
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    return Utf8FromWide(text.data(), static_cast<std::size_t>(got > 0 ? got : 0));
}

int CWnd::GetDlgItemText(int id, char* buffer, int limit) const {
    if (limit <= 0) return 0;
    buffer[0] = '\0';
    return CopyItemText(GetDlgItemText(id), buffer, limit);
}
