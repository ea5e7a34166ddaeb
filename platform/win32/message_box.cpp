#include "platform/win32/message_box.h"

#include "platform/running_dialogs.h"
#include "platform/win32/text.h"
#include "platform/win32/win32.h"

namespace {

HHOOK g_hook = nullptr;
// The dialog that a box without owner was given as its owner, to be
// enabled again once the box is up.
HWND g_keepEnabled = nullptr;

// The box is activated once it is up, after MessageBoxW disabled its owner.
LRESULT CALLBACK WatchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_keepEnabled != nullptr &&
        GetWindow(reinterpret_cast<HWND>(wParam), GW_OWNER) == g_keepEnabled) {
        EnableWindow(g_keepEnabled, TRUE);
        g_keepEnabled = nullptr;
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

int Win32MessageBoxPresenter(const MessageBoxRequest& request) {
    const std::wstring text = WideFromUtf8(request.text);
    const std::wstring caption = WideFromUtf8(request.caption);
    // A box without owner is made owned by the innermost running dialog, so
    // that it stays above it and shares its taskbar button, and that dialog
    // is enabled again: the box does not block it.
    HWND owner = request.owner;
    if (owner == nullptr) {
        owner = InnermostRunningDialog();
        if (owner != nullptr && IsWindowEnabled(owner)) g_keepEnabled = owner;
    }
    // Boxes may nest (an error box over the form's), so the hook is the
    // outermost box's.
    const bool hooked = g_hook == nullptr;
    if (hooked) g_hook = SetWindowsHookExW(WH_CBT, &WatchBox, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), request.type);
    if (hooked && g_hook != nullptr) {
        UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
    }
    return answer == 0 ? DefaultAnswer(request.type) : answer;
}
