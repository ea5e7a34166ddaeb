// Reads the geometry of a running dialog of corvel from the outside, as
// another program on the same desktop would, and checks it against the
// pixels it must have with Wine's MS Sans Serif 8 pt at 96 dpi (dialog
// base units 6 x 13): the client area, every control's rectangle in it, and
// where the frame is. The styles, ids and classes are the template's.
// Prints the frame's screen rectangle for the caller to hold against the X
// server's view of the window, and points of the frame where the surface
// and each control show their background, for the caller to read the
// colours from a screenshot. Exit code 0 when all agree.
//
// Usage: geometry_probe.exe TEMPLATE_ID
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/win32/win32.h"

namespace {

struct Pixels {
    int x, y, cx, cy;
};

// Where each dialog must be: its client area's origin on the screen (a
// frame that would stick out of the screen is moved onto it), its size,
// and its controls in template order. An icon control takes its icon's
// size, 32 x 32.
struct Pinned {
    UINT id;
    Pixels client;
    Pixels controls[8];
    std::size_t count;
};

constexpr Pinned kPinned[] = {
    // The About box is owned by the form, which it is centred over; the
    // origin is not used.
    {100, {0, 0, 326, 89}, {{11, 24, 32, 32}, {41, 7, 230, 81}, {273, 33, 48, 23}}, 3},
    {101,
     {0, 0, 483, 450},
     {{5, 20, 54, 16},
      {59, 16, 417, 20},
      {5, 52, 207, 16},
      {6, 70, 470, 341},
      {323, 423, 75, 23},
      {404, 423, 75, 23},
      {8, 423, 75, 23},
      {84, 427, 237, 15}},
     8},
};
constexpr int kBaseX = 6, kBaseY = 13;

// The dialog with this caption, waited for up to 90 s of time that passed.
HWND FindDialog(const wchar_t* caption) {
    const ULONGLONG deadline = GetTickCount64() + 90000;
    do {
        if (HWND window = FindWindowW(L"#32770", caption)) return window;
        Sleep(100);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const DialogTemplate* t = FindDialogTemplate(static_cast<UINT>(std::atoi(argv[1])));
    if (t == nullptr) return 2;
    const Pinned* pinned = nullptr;
    for (const Pinned& p : kPinned) {
        if (p.id == t->id) pinned = &p;
    }
    if (pinned == nullptr || pinned->count != t->itemCount) return 2;
    wchar_t caption[256];
    MultiByteToWideChar(1252, 0, t->caption, -1, caption, 256);
    const HWND dialog = FindDialog(caption);
    if (dialog == nullptr) {
        std::printf("no dialog \"%s\"\n", t->caption);
        return 1;
    }

    // The template's font, made as a dialog manager makes it, and its base
    // units: the average width of the letters, rounded, and the character
    // height.
    const HDC dc = GetDC(nullptr);
    wchar_t faceName[LF_FACESIZE];
    MultiByteToWideChar(1252, 0, t->fontName, -1, faceName, LF_FACESIZE);
    const HFONT font =
        CreateFontW(-MulDiv(t->pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                    FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, faceName);
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    SIZE letters;
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52,
                          &letters);
    wchar_t usedFace[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, usedFace);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    const int baseX = (letters.cx / 26 + 1) / 2;
    const int baseY = metrics.tmHeight;
    int failures = 0;
    const bool sameFont = baseX == kBaseX && baseY == kBaseY;
    std::printf("font %ls, base units %d x %d%s\n", usedFace, baseX, baseY,
                sameFont ? "" : ", not the font the pixels are for");
    if (!sameFont) ++failures;
    RECT client;
    GetClientRect(dialog, &client);
    const int wantWidth = pinned->client.cx;
    const int wantHeight = pinned->client.cy;
    std::printf("client %ld x %ld, must be %d x %d\n", client.right, client.bottom, wantWidth,
                wantHeight);
    if (client.right != wantWidth || client.bottom != wantHeight) ++failures;
    // The frame's style as the template has it; the system adds
    // WS_CLIPSIBLINGS to every top-level window and DS_3DLOOK to dialogs,
    // and a dialog that is up is visible, whether its template says so or
    // the dialog manager showed it.
    const DWORD frameStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)) &
                             ~static_cast<DWORD>(DS_3DLOOK | WS_CLIPSIBLINGS);
    const DWORD wantStyle = t->style | WS_VISIBLE;
    std::printf("%-3s style 0x%08lX, template 0x%08lX\n", frameStyle == wantStyle ? "ok" : "BAD",
                frameStyle, t->style);
    if (frameStyle != wantStyle) ++failures;

    // The controls in template order, which is their order as children.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (std::size_t i = 0; i < t->itemCount; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const DialogItem& item = t->items[i];
        if (child == nullptr) {
            std::printf("control %zu missing\n", i + 1);
            ++failures;
            break;
        }
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        const Pixels& want = pinned->controls[i];
        const int x = want.x, y = want.y, w = want.cx, h = want.cy;
        // An edit box draws its WS_BORDER as a client edge.
        // A control beside an icon may clip it out, which moves nothing.
        DWORD style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE)) &
                      ~static_cast<DWORD>(WS_CLIPSIBLINGS);
        if ((GetWindowLongPtrW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0 &&
            item.controlClass == ControlClass::Edit) {
            style |= WS_BORDER;
        }
        // corvel's push buttons are drawn by the dialog, in its colours.
        const DWORD pushType = item.style & BS_TYPEMASK;
        if (item.controlClass == ControlClass::Button &&
            (pushType == BS_PUSHBUTTON || pushType == BS_DEFPUSHBUTTON) &&
            (style & BS_TYPEMASK) == BS_OWNERDRAW) {
            style = (style & ~static_cast<DWORD>(BS_TYPEMASK)) | pushType;
        }
        wchar_t className[16] = L"";
        GetClassNameW(child, className, 16);
        static constexpr const wchar_t* kClasses[] = {L"Button", L"Edit", L"Static"};
        const bool same =
            r.left == x && r.top == y && r.right - r.left == w && r.bottom - r.top == h &&
            static_cast<short>(GetDlgCtrlID(child)) == item.id && style == item.style &&
            lstrcmpiW(className, kClasses[static_cast<int>(item.controlClass)]) == 0;
        if (style != item.style) {
            std::printf("    style 0x%08lX, template 0x%08lX\n", style, item.style);
        }
        std::printf("%-3s control %zu id %d at %ld,%ld size %ldx%ld; must be %d,%d %dx%d\n",
                    same ? "ok" : "BAD", i + 1, static_cast<short>(GetDlgCtrlID(child)), r.left,
                    r.top, r.right - r.left, r.bottom - r.top, x, y, w, h);
        if (!same) ++failures;
    }
    // Without an owner the template's origin counts from the screen's
    // top-left corner, and it is where the client area begins; a frame that
    // would then stick out of the screen is moved onto it. An owned dialog
    // is centred over its owner's frame instead.
    RECT frame;
    GetWindowRect(dialog, &frame);
    POINT clientOrigin{0, 0};
    ClientToScreen(dialog, &clientOrigin);
    const int borderX = clientOrigin.x - frame.left, borderY = clientOrigin.y - frame.top;
    int wantX = std::max(0, pinned->client.x - borderX);
    int wantY = std::max(0, pinned->client.y - borderY);
    if (const HWND owner = GetWindow(dialog, GW_OWNER)) {
        RECT over;
        GetWindowRect(owner, &over);
        wantX = std::max(0L, over.left + (over.right - over.left - (frame.right - frame.left)) / 2);
        wantY = std::max(0L, over.top + (over.bottom - over.top - (frame.bottom - frame.top)) / 2);
    }
    const bool placed = frame.left == wantX && frame.top == wantY;
    std::printf("%-3s frame at %ld,%ld; must be at %d,%d\n", placed ? "ok" : "BAD", frame.left,
                frame.top, wantX, wantY);
    if (!placed) ++failures;
    // A point of the surface, and of each control one where no text,
    // edge or scroll bar is: near the right end, half way down, or for a
    // box with a scroll bar near its bottom left.
    std::printf("sample surface %d %d\n", borderX + 2, borderY + 2);
    child = GetWindow(dialog, GW_CHILD);
    for (std::size_t i = 0; i < t->itemCount && child != nullptr;
         ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const DialogItem& item = t->items[i];
        if (item.controlClass == ControlClass::Static && (item.style & SS_TYPEMASK) != SS_LEFT) {
            continue;  // centred text and icons fill their middle
        }
        RECT r;
        GetWindowRect(child, &r);
        const char* kind = item.controlClass == ControlClass::Edit     ? "edit"
                           : item.controlClass == ControlClass::Button ? "button"
                                                                       : "static";
        const bool scrolls = (item.style & WS_VSCROLL) != 0;
        std::printf("sample %s %ld %ld\n", kind, (scrolls ? r.left + 5 : r.right - 5) - frame.left,
                    (scrolls ? r.bottom - 6 : (r.top + r.bottom) / 2) - frame.top);
    }
    std::printf("frame %ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    return failures == 0 ? 0 : 1;
}
