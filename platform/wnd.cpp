// The parts of CWnd that are the same on every window system.
#include "platform/wnd.h"

#include <algorithm>
#include <cstring>

#include "platform/item_text.h"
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

int CopyItemText(std::string_view utf8, char* buffer, int limit) {
    if (limit <= 0) return 0;
    std::size_t length = std::min(utf8.size(), static_cast<std::size_t>(limit - 1));
    // Back to the start of the character that the cut falls in.
    if (length < utf8.size()) {
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, utf8.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}
