// Tells whether the top-level window with the given caption takes input:
// prints "enabled" or "disabled", for the caller to see which boxes an
// owner window waits behind and which leave it alone. With "texts", prints
// the text of each of its controls instead, one a line, as UTF-8 with each
// line break as a space.
//
// Usage: window_probe.exe CAPTION (Windows-1252) [texts]
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

BOOL CALLBACK PrintText(HWND control, LPARAM) {
    wchar_t text[1024];
    const int length = GetWindowTextW(control, text, 1024);
    for (int i = 0; i < length; ++i) {
        if (text[i] == L'\r' || text[i] == L'\n') text[i] = L' ';
    }
    char utf8[4096];
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8, sizeof utf8, nullptr, nullptr);
    std::printf("%.*s\n", bytes, utf8);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "texts") == 0)) return 2;
    wchar_t caption[256];
    MultiByteToWideChar(1252, 0, argv[1], -1, caption, 256);
    const HWND window = FindWindowW(nullptr, caption);
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    if (argc == 3) {
        EnumChildWindows(window, PrintText, 0);
        return 0;
    }
    std::printf("%s\n", IsWindowEnabled(window) ? "enabled" : "disabled");
    return 0;
}
