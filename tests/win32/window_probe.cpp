// Tells whether the top-level window with the given caption takes input:
// prints "enabled" or "disabled", for the caller to see which boxes an
// owner window waits behind and which leave it alone. With "texts", prints
// the text of each of its controls instead, one a line, as UTF-8 with each
// line break as a space. With "owner", prints the caption of its owner
// window ("none" without), as UTF-8. With "dpi", prints the window's DPI
// and its DPI awareness: "dpi 96 awareness 2" (2: per monitor), and
// "per-monitor-v2" when its context is that one. With "front", prints
// "front" when it is the foreground window, else "behind". With "icon",
// prints the size of its first icon control, which takes its icon's size:
// "icon 32x32". With "windowicon", prints the sizes of the icons the window
// itself carries (WM_GETICON): "big 32x32 small 16x16", "none" without.
// With "count", prints how many shown top-level windows have the caption
// ("0" without one), as Windows counts them: a window an X server has not
// mapped yet is counted. With "focus", prints the class of the control that
// has the keyboard focus in the window's thread, or "none". With
// "clipboard" (any caption), prints how many UTF-16 units of text the
// clipboard holds, as a paste would find it ("0" without text).
//
// Usage: window_probe.exe CAPTION (Windows-1252)
//        [texts|owner|dpi|front|icon|windowicon|count|focus|clipboard]
#define _WIN32_WINNT 0x0A00
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

void PrintWindowText(HWND control) {
    // Whole, however long: a pasted text is read back to its last character.
    // GetWindowTextW gives another program's edit box's first text only, so
    // the box is asked itself.
    std::wstring text(static_cast<std::size_t>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)) + 1,
                      L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') c = L' ';
    }
    const int size = static_cast<int>(text.size());
    std::string utf8(static_cast<std::size_t>(size) * 3, '\0');
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, nullptr);
    std::printf("%.*s\n", bytes, utf8.c_str());
}

BOOL CALLBACK PrintText(HWND control, LPARAM) {
    PrintWindowText(control);
    return TRUE;
}

BOOL CALLBACK PrintIconSize(HWND control, LPARAM found) {
    wchar_t className[8] = L"";
    GetClassNameW(control, className, 8);
    if (lstrcmpiW(className, L"Static") != 0 ||
        (GetWindowLongPtrW(control, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
        return TRUE;
    }
    RECT r;
    GetClientRect(control, &r);
    std::printf("icon %ldx%ld\n", r.right, r.bottom);
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

// The size of `icon`'s colour bitmap, or 0 x 0.
SIZE IconSize(HICON icon) {
    SIZE size{0, 0};
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return size;
    BITMAP bitmap{};
    if (GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap,
                   &bitmap) != 0) {
        size = {bitmap.bmWidth, info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2};
    }
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return size;
}

struct Count {
    const wchar_t* caption;
    int shown;
};

BOOL CALLBACK CountShown(HWND window, LPARAM count) {
    auto& c = *reinterpret_cast<Count*>(count);
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    if (IsWindowVisible(window) && lstrcmpW(text, c.caption) == 0) ++c.shown;
    return TRUE;
}

bool Is(const char* arg, const char* mode) {
    return std::strcmp(arg, mode) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const modes[] = {"texts",      "owner", "dpi",   "front",    "icon",
                                 "windowicon", "count", "focus", "clipboard"};
    bool known = argc == 2;
    for (const char* mode : modes) known = known || (argc == 3 && Is(argv[2], mode));
    if (!known) return 2;
    wchar_t caption[256];
    MultiByteToWideChar(1252, 0, argv[1], -1, caption, 256);
    if (argc == 3 && Is(argv[2], "clipboard")) {
        std::size_t units = 0;
        if (OpenClipboard(nullptr)) {
            if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
                    units = std::wcslen(text);
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
        }
        std::printf("%lu\n", static_cast<unsigned long>(units));
        return 0;
    }
    if (argc == 3 && Is(argv[2], "count")) {
        Count count{caption, 0};
        EnumWindows(CountShown, reinterpret_cast<LPARAM>(&count));
        std::printf("%d\n", count.shown);
        return 0;
    }
    const HWND window = FindWindowW(nullptr, caption);
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    if (argc == 3 && Is(argv[2], "texts")) {
        EnumChildWindows(window, PrintText, 0);
        return 0;
    }
    if (argc == 3 && Is(argv[2], "owner")) {
        const HWND owner = GetWindow(window, GW_OWNER);
        if (owner == nullptr) {
            std::printf("none\n");
        } else {
            PrintWindowText(owner);
        }
        return 0;
    }
    if (argc == 3 && Is(argv[2], "icon")) {
        bool found = false;
        EnumChildWindows(window, PrintIconSize, reinterpret_cast<LPARAM>(&found));
        if (!found) std::printf("no icon\n");
        return found ? 0 : 1;
    }
    if (argc == 3 && Is(argv[2], "windowicon")) {
        const auto big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
        const auto small = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
        if (big == nullptr && small == nullptr) {
            std::printf("none\n");
            return 1;
        }
        const SIZE b = IconSize(big), s = IconSize(small);
        std::printf("big %ldx%ld small %ldx%ld\n", b.cx, b.cy, s.cx, s.cy);
        return 0;
    }
    if (argc == 3 && Is(argv[2], "focus")) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        wchar_t className[64] = L"none";
        if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) &&
            info.hwndFocus != nullptr) {
            GetClassNameW(info.hwndFocus, className, 64);
        }
        std::printf("%ls\n", className);
        return 0;
    }
    if (argc == 3 && Is(argv[2], "front")) {
        std::printf("%s\n", GetForegroundWindow() == window ? "front" : "behind");
        return 0;
    }
    if (argc == 3) {
        const DPI_AWARENESS_CONTEXT context = GetWindowDpiAwarenessContext(window);
        std::printf(
            "dpi %u awareness %d%s\n", GetDpiForWindow(window),
            static_cast<int>(GetAwarenessFromDpiAwarenessContext(context)),
            AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)
                ? " per-monitor-v2"
                : "");
        return 0;
    }
    std::printf("%s\n", IsWindowEnabled(window) ? "enabled" : "disabled");
    return 0;
}
