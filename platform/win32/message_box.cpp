#include "platform/win32/message_box.h"

#include <algorithm>
#include <utility>

#include "platform/running_dialogs.h"
#include "platform/win32/text.h"
#include "platform/win32/win32.h"

namespace {

HHOOK g_hook = nullptr;
HHOOK g_placeHook = nullptr;
// The dialog that a box without owner was given as its owner, to be
// enabled again once the box is up.
HWND g_keepEnabled = nullptr;
// The owner of the box MessageBoxW is about to create, until the box is
// placed over it; nested boxes save and restore it.
HWND g_toPlace = nullptr;

// The box is activated once it is up, after MessageBoxW disabled its owner.
LRESULT CALLBACK WatchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_keepEnabled != nullptr &&
        GetWindow(reinterpret_cast<HWND>(wParam), GW_OWNER) == g_keepEnabled) {
        EnableWindow(g_keepEnabled, TRUE);
        g_keepEnabled = nullptr;
    }
    return CallNextHookEx(g_hook, code, wParam, lParam);
}

// The system centres a box on the screen, which puts it over the form's
// corner. Once its own WM_INITDIALOG has laid it out, and before it is
// shown, it goes centred over its owner instead, as corvel's dialogs do,
// and is never drawn on the screen's centre first.
LRESULT CALLBACK PlaceBox(int code, WPARAM wParam, LPARAM lParam) {
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == WM_INITDIALOG && g_toPlace != nullptr &&
        GetWindow(call->hwnd, GW_OWNER) == g_toPlace) {
        wchar_t className[8] = L"";
        GetClassNameW(call->hwnd, className, 8);
        if (lstrcmpW(className, L"#32770") == 0) {
            CentreOnOwner(call->hwnd);
            g_toPlace = nullptr;
        }
    }
    return CallNextHookEx(g_placeHook, code, wParam, lParam);
}

}  // namespace

void CentreOnOwner(HWND dialog) {
    const HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner == nullptr) return;
    RECT frame, over;
    GetWindowRect(dialog, &frame);
    GetWindowRect(owner, &over);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
    LONG x = over.left + (over.right - over.left - width) / 2;
    LONG y = over.top + (over.bottom - over.top - height) / 2;
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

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
    // Boxes may nest (an error box over the form's), so the hooks are the
    // outermost box's.
    const bool hooked = g_hook == nullptr;
    if (hooked) {
        const DWORD thread = GetCurrentThreadId();
        g_hook = SetWindowsHookExW(WH_CBT, &WatchBox, nullptr, thread);
        g_placeHook = SetWindowsHookExW(WH_CALLWNDPROCRET, &PlaceBox, nullptr, thread);
    }
    const HWND outerToPlace = std::exchange(g_toPlace, owner);
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), request.type);
    g_toPlace = outerToPlace;
    if (hooked) {
        if (g_hook != nullptr) UnhookWindowsHookEx(g_hook);
        if (g_placeHook != nullptr) UnhookWindowsHookEx(g_placeHook);
        g_hook = g_placeHook = nullptr;
    }
    return answer == 0 ? DefaultAnswer(request.type) : answer;
}
