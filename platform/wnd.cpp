// The parts of CWnd that are the same on every window system.
#include "platform/wnd.h"

#include "platform/message_box.h"

constexpr CommandTable CWnd::kCommandTable = {nullptr, [](CWnd&, int) { return false; }};

const CommandTable* CWnd::GetCommandTable() const {
    return &kCommandTable;
}

BOOL CWnd::OnCommand(int id) {
    return DispatchCommand(GetCommandTable(), *this, id) ? TRUE : FALSE;
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
    return ::MessageBox(m_hWnd, text, caption, type);
}
