// CWnd::GetDlgItemText on Windows: the control's text through the W API,
// converted by the program itself.
#include "platform/wnd.h"

#include <cstring>
#include <string>

#include "platform/win32/text.h"
#include "platform/win32/win32.h"

int CWnd::GetDlgItemText(int id, char* buffer, int limit) const {
    if (limit <= 0) return 0;
    buffer[0] = '\0';
    const HWND control = GetDlgItem(m_hWnd, id);
    if (control == nullptr) return 0;
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    const std::string bytes = AnsiFromWide(text.data(), static_cast<std::size_t>(got > 0 ? got : 0),
                                           static_cast<std::size_t>(limit - 1));
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}
