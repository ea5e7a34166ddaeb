// Tells whether the top-level window with the given caption takes input:
// prints "enabled" or "disabled", for the caller to see which boxes an
// owner window waits behind and which leave it alone.
//
// Usage: window_probe.exe CAPTION (Windows-1252)
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    wchar_t caption[256];
    MultiByteToWideChar(1252, 0, argv[1], -1, caption, 256);
    const HWND window = FindWindowW(nullptr, caption);
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    std::printf("%s\n", IsWindowEnabled(window) ? "enabled" : "disabled");
    return 0;
}
