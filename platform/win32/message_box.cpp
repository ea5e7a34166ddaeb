#include "platform/win32/message_box.h"

#include "platform/running_dialogs.h"
#include "platform/win32/dialog_colors.h"
#include "platform/win32/text.h"

namespace {

HHOOK g_hook = nullptr;

// The system's dialog class, "#32770", by name or by its atom.
bool IsDialogClass(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return reinterpret_cast<ULONG_PTR>(name) == 0x8002;
    return lstrcmpW(name, L"#32770") == 0;
}

// Catches the box's window as it is made, to keep a box without owner above
// the dialog it came from, and as it is activated, to colour it.
LRESULT CALLBACK WatchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        // Owned, but not made modal to it: the dialog stays enabled, while
        // a click on it can no longer bury the box.
        auto* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        if (create->hwndParent == nullptr && (create->style & WS_CHILD) == 0 &&
            IsDialogClass(create->lpszClass)) {
            create->hwndParent = InnermostRunningDialog();
        }
    } else if (code == HCBT_ACTIVATE) {
        const HWND window = reinterpret_cast<HWND>(wParam);
        wchar_t className[16];
        if (GetClassNameW(window, className, 16) > 0 && lstrcmpW(className, L"#32770") == 0) {
            ColorSystemDialog(window);
        }
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

int Win32MessageBoxPresenter(const MessageBoxRequest& request) {
    const std::wstring text = WideFromUtf8(request.text);
    const std::wstring caption = WideFromUtf8(request.caption);
    // Boxes may nest (an error box over the form's), so the hook is the
    // outermost box's.
    const bool hooked = g_hook == nullptr;
    if (hooked) g_hook = SetWindowsHookExW(WH_CBT, &WatchBox, nullptr, GetCurrentThreadId());
    // A box without owner belongs to this task and leaves its windows
    // enabled; MB_TASKMODAL would disable them.
    const int answer = MessageBoxW(request.owner, text.c_str(), caption.c_str(), request.type);
    if (hooked && g_hook != nullptr) {
        UnhookWindowsHookEx(g_hook);
        g_hook = nullptr;
    }
    return answer == 0 ? DefaultAnswer(request.type) : answer;
}
