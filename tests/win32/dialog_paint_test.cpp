// corvel's own dialogs on a real desktop (Wine in Xvfb): the program's
// templates run by the platform, with the manifest's common controls, and
// a script that acts on them once they are up. Their push buttons are
// drawn once, in the dialog colours, answer WM_PRINTCLIENT, follow the
// keyboard cues and High Contrast, and keep Enter and Esc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dialog.h"
#include "platform/dialog_colors.h"
#include "platform/win32/dialog_colors.h"
#include "platform/win32/win32.h"
#include "res/resource.h"

namespace {

constexpr COLORREF kBackground = RGB(0x40, 0x90, 0xD0);
constexpr COLORREF kText = RGB(0x80, 0x00, 0x20);
constexpr int kScript = 0x7F00;

// A dialog of the program's templates that runs `script` once it is up
// and records every other command instead of acting on it.
class ScriptedDialog : public CDialog {
  public:
    ScriptedDialog(UINT id, std::function<void(HWND)> script)
        : CDialog(id, nullptr), m_script(std::move(script)) {}

    BOOL OnCommand(int id) override {
        if (id == kScript) {
            m_script(m_hWnd);
            EndDialog(IDCANCEL);
        } else {
            commands.push_back(id);
        }
        return TRUE;
    }

    std::vector<int> commands;

  protected:
    BOOL OnInitDialog() override {
        PostMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(kScript, BN_CLICKED), 0);
        return TRUE;
    }

  private:
    std::function<void(HWND)> m_script;
};

// Runs the dialog's messages as its modal loop does, for `ms` more.
void Pump(HWND dialog, DWORD ms = 50) {
    const DWORD until = GetTickCount() + ms;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageW(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        Sleep(5);
    } while (static_cast<LONG>(until - GetTickCount()) > 0);
}

struct Picture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool operator==(const Picture&) const = default;
};

// What `draw` puts into a bitmap of the control's size, magenta where
// it draws nothing.
Picture Capture(HWND control, const std::function<void(HDC, const RECT&)>& draw) {
    RECT r;
    GetClientRect(control, &r);
    Picture picture;
    picture.width = r.right;
    picture.height = r.bottom;
    const HDC screen = GetDC(nullptr);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, r.right, r.bottom);
    ReleaseDC(nullptr, screen);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    const HBRUSH unpainted = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(dc, &r, unpainted);
    DeleteObject(unpainted);
    draw(dc, r);
    for (int y = 0; y < r.bottom; ++y) {
        for (int x = 0; x < r.right; ++x) picture.pixels.push_back(GetPixel(dc, x, y));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return picture;
}

// The button's picture as WM_PRINTCLIENT gives it, as PrintWindow and
// the system's animations ask for it.
Picture PrintClient(HWND control) {
    return Capture(control, [control](HDC dc, const RECT&) {
        SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                     PRF_CLIENT | PRF_ERASEBKGND);
    });
}

// A point of the face: right of the label, half way down.
COLORREF Face(const Picture& picture) {
    return picture.at(picture.width - 6, picture.height / 2);
}

// Whether the focus rectangle is drawn: it runs down the columns just
// inside the edge (the third or the fourth, with the default frame).
bool ShowsFocus(const Picture& picture) {
    const COLORREF face = Face(picture);
    for (int y = 6; y < picture.height - 6; ++y) {
        for (int x : {3, 4}) {
            if (picture.at(x, y) != face) return true;
        }
    }
    return false;
}

bool IsDefaultFrame(const Picture& picture) {
    return picture.at(0, picture.height / 2) == GetSysColor(COLOR_WINDOWFRAME);
}

// The colour of the brush the dialog paints its surface with.
COLORREF SurfaceColor(HWND dialog) {
    const HDC dc = GetDC(dialog);
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        dialog, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dialog)));
    ReleaseDC(dialog, dc);
    LOGBRUSH logBrush{};
    EXPECT_NE(GetObjectW(brush, sizeof logBrush, &logBrush), 0);
    return logBrush.lbColor;
}

bool g_forcedHighContrast = false;
bool ForcedHighContrast() {
    return g_forcedHighContrast;
}

class DialogPaintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetDialogColors(kBackground, kText);
        g_forcedHighContrast = false;
        m_previous = SetHighContrastQuery(&ForcedHighContrast);
    }
    void TearDown() override { SetHighContrastQuery(m_previous); }

    // Runs template `id` with `script`; gives the commands it recorded.
    std::vector<int> Run(UINT id, const std::function<void(HWND)>& script) {
        bool ran = false;
        ScriptedDialog dialog(id, [&](HWND window) {
            Pump(window);
            UpdateWindow(window);
            script(window);
            ran = true;
        });
        EXPECT_NE(dialog.DoModal(), CDialog::kCreateFailed);
        EXPECT_TRUE(ran) << "the dialog never ran its script";
        return dialog.commands;
    }

  private:
    HighContrastQuery m_previous = nullptr;
};

TEST_F(DialogPaintTest, ButtonsAreOwnerDrawnInTheDialogColoursAndAnswerPrintClient) {
    Run(IDD_UPDATE, [](HWND dialog) {
        for (int id : {IDC_UPDATE, IDCANCEL, IDC_ABOUT}) {
            SCOPED_TRACE(id);
            const HWND button = GetDlgItem(dialog, id);
            EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
            const Picture picture = PrintClient(button);
            EXPECT_EQ(Face(picture), kBackground);
            // The label is drawn, in the dialog's text colour.
            EXPECT_NE(std::count(picture.pixels.begin(), picture.pixels.end(), kText), 0);
            EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), RGB(255, 0, 255)), 0)
                << "parts of the button are not drawn";
        }
        // The surface and the static texts are the dialog's colours too.
        EXPECT_EQ(SurfaceColor(dialog), kBackground);
    });
}

TEST_F(DialogPaintTest, HighContrastGivesTheSystemsColoursAndIsReadAgainWhenItChanges) {
    Run(IDD_UPDATE, [](HWND dialog) {
        const HWND update = GetDlgItem(dialog, IDC_UPDATE);
        ASSERT_EQ(Face(PrintClient(update)), kBackground);
        // The system says its colours changed; the setting is read again.
        g_forcedHighContrast = true;
        SendMessageW(dialog, WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        const Picture picture = PrintClient(update);
        EXPECT_EQ(Face(picture), GetSysColor(COLOR_BTNFACE));
        EXPECT_EQ(std::count(picture.pixels.begin(), picture.pixels.end(), kText), 0);
        EXPECT_EQ(SurfaceColor(dialog), GetSysColor(COLOR_BTNFACE));
        g_forcedHighContrast = false;
        SendMessageW(dialog, WM_SYSCOLORCHANGE, 0, 0);
        EXPECT_EQ(Face(PrintClient(update)), kBackground);
    });
}

// The dialog manager's default button: the template's, or the push button
// with the focus; Enter presses it, Esc is Cancel.
struct KeyCase {
    const char* name;
    UINT dialog;
    int focus;  // 0: the template's first tab stop keeps it
    WPARAM key;
    int command;
    int defaultButton;  // the one with the default frame
};

class DialogKeyTest : public DialogPaintTest, public ::testing::WithParamInterface<KeyCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogKeyTest,
    ::testing::Values(
        KeyCase{"AboutEnterIsOk", IDD_ABOUTBOX, 0, VK_RETURN, IDOK, IDOK},
        KeyCase{"AboutEscIsCancel", IDD_ABOUTBOX, 0, VK_ESCAPE, IDCANCEL, IDOK},
        KeyCase{"EnterOnUpdate", IDD_UPDATE, IDC_UPDATE, VK_RETURN, IDC_UPDATE, IDC_UPDATE},
        KeyCase{"EnterOnAbout", IDD_UPDATE, IDC_ABOUT, VK_RETURN, IDC_ABOUT, IDC_ABOUT},
        KeyCase{"EnterOnCancel", IDD_UPDATE, IDCANCEL, VK_RETURN, IDCANCEL, IDCANCEL},
        KeyCase{"EscOnUpdate", IDD_UPDATE, IDC_UPDATE, VK_ESCAPE, IDCANCEL, IDC_UPDATE}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_P(DialogKeyTest, EnterPressesTheDefaultButtonAndEscCancels) {
    const KeyCase& c = GetParam();
    const std::vector<int> commands = Run(c.dialog, [&c](HWND dialog) {
        if (c.focus != 0) {
            SendMessageW(dialog, WM_NEXTDLGCTL,
                         reinterpret_cast<WPARAM>(GetDlgItem(dialog, c.focus)), TRUE);
            Pump(dialog);
        }
        for (int id : {IDOK, IDCANCEL, IDC_UPDATE, IDC_ABOUT}) {
            const HWND button = GetDlgItem(dialog, id);
            if (button == nullptr) continue;
            SCOPED_TRACE(id);
            EXPECT_EQ(GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK, BS_OWNERDRAW);
            EXPECT_EQ(IsDefaultFrame(PrintClient(button)), id == c.defaultButton);
        }
        const HWND focus = GetFocus();
        PostMessageW(focus, WM_KEYDOWN, c.key, 1);
        PostMessageW(focus, WM_KEYUP, c.key, 0xC0000001);
        Pump(dialog);
    });
    EXPECT_EQ(commands, std::vector<int>{c.command});
}

// The keyboard cues reach a drawing two ways: in the item's state, and
// as the button's answer to WM_QUERYUISTATE, which Wine keeps shown; the
// button answers here as the system would once the cues are hidden.
LRESULT g_cues = 0;
WNDPROC g_cuedProcedure = nullptr;
LRESULT CALLBACK CuedProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUERYUISTATE) return g_cues;
    return CallWindowProcW(g_cuedProcedure, window, message, wParam, lParam);
}

// The picture the dialog draws for its WM_DRAWITEM of a focused `button`.
Picture DrawFocused(HWND dialog, HWND button, UINT extraState) {
    return Capture(button, [&](HDC dc, const RECT& r) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(button));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = ODS_FOCUS | extraState;
        item.hwndItem = button;
        item.hDC = dc;
        item.rcItem = r;
        SendMessageW(dialog, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    });
}

struct CueCase {
    const char* name;
    UINT itemState;  // beyond ODS_FOCUS
    LRESULT queried;
    bool focusShown;
    bool accessKeyShown;
};

class KeyboardCueTest : public DialogPaintTest, public ::testing::WithParamInterface<CueCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardCueTest,
    ::testing::Values(CueCase{"Shown", 0, 0, true, true},
                      CueCase{"NoFocusRectInTheItem", ODS_NOFOCUSRECT, 0, false, true},
                      CueCase{"NoAccelInTheItem", ODS_NOACCEL, 0, true, false},
                      CueCase{"FocusHiddenByTheWindow", 0, UISF_HIDEFOCUS, false, true},
                      CueCase{"AccelHiddenByTheWindow", 0, UISF_HIDEACCEL, true, false},
                      CueCase{"BothHidden", 0, UISF_HIDEFOCUS | UISF_HIDEACCEL, false, false}),
    [](const ::testing::TestParamInfo<CueCase>& info) { return info.param.name; });

TEST_P(KeyboardCueTest, TheFocusRectangleAndAccessKeysFollowThem) {
    const CueCase& c = GetParam();
    Run(IDD_UPDATE, [&c](HWND dialog) {
        const HWND about = GetDlgItem(dialog, IDC_ABOUT);
        g_cuedProcedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(about, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CuedProcedure)));
        g_cues = c.queried;
        // "&About" with its access key hidden: no underline.
        SetWindowTextW(about, L"&About");
        const Picture plain = DrawFocused(dialog, about, ODS_NOACCEL | ODS_NOFOCUSRECT);
        const Picture picture = DrawFocused(dialog, about, c.itemState);
        SetWindowLongPtrW(about, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_cuedProcedure));
        EXPECT_EQ(ShowsFocus(picture), c.focusShown);
        EXPECT_FALSE(ShowsFocus(plain));
        // The label's pixels, inside the focus rectangle.
        const auto label = [](const Picture& p) {
            std::vector<COLORREF> inside;
            for (int y = 5; y < p.height - 5; ++y) {
                for (int x = 5; x < p.width - 5; ++x) inside.push_back(p.at(x, y));
            }
            return inside;
        };
        EXPECT_EQ(label(picture) != label(plain), c.accessKeyShown);
    });
}

TEST_F(DialogPaintTest, APushedOrDisabledButtonIsDrawnSo) {
    Run(IDD_UPDATE, [](HWND dialog) {
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        const Picture still = PrintClient(cancel);
        SendMessageW(cancel, BM_SETSTATE, TRUE, 0);
        const Picture pushed = PrintClient(cancel);
        SendMessageW(cancel, BM_SETSTATE, FALSE, 0);
        // Sunken: the shadow at the top left.
        EXPECT_EQ(pushed.at(0, 0), GetSysColor(COLOR_3DSHADOW));
        EXPECT_NE(still.at(0, 0), GetSysColor(COLOR_3DSHADOW));
        EnableWindow(cancel, FALSE);
        const Picture disabled = PrintClient(cancel);
        EnableWindow(cancel, TRUE);
        EXPECT_EQ(std::count(disabled.pixels.begin(), disabled.pixels.end(), kText), 0);
        EXPECT_NE(
            std::count(disabled.pixels.begin(), disabled.pixels.end(), GetSysColor(COLOR_GRAYTEXT)),
            0);
    });
}

// Counts what reaches a button's window procedure.
struct Counts {
    int paints = 0;
    int moves = 0;
};
Counts g_counts;
WNDPROC g_countedProcedure = nullptr;
LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) ++g_counts.paints;
    if (message == WM_MOUSEMOVE) ++g_counts.moves;
    return CallWindowProcW(g_countedProcedure, window, message, wParam, lParam);
}

// The mouse is moved over Update through the system's input, as a user
// moves it: after the first move, which may light the button up, the
// button is not painted again. Drawn again on each move, it flickers.
TEST_F(DialogPaintTest, AMouseMovingOverAButtonDoesNotRepaintIt) {
    Run(IDD_UPDATE, [](HWND dialog) {
        SetForegroundWindow(dialog);
        Pump(dialog, 300);
        const HWND update = GetDlgItem(dialog, IDC_UPDATE);
        RECT r;
        GetWindowRect(update, &r);
        g_countedProcedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            update, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProcedure)));
        const auto moveTo = [](LONG x, LONG y) {
            INPUT input{};
            input.type = INPUT_MOUSE;
            input.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN));
            input.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN));
            input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
            SendInput(1, &input, sizeof input);
        };
        const LONG y = (r.top + r.bottom) / 2;
        moveTo(r.left + 4, y);
        Pump(dialog, 200);
        g_counts = {};
        for (int i = 1; i <= 12; ++i) {
            moveTo(r.left + 4 + i * 3, y);
            Pump(dialog, 40);
        }
        SetWindowLongPtrW(update, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_countedProcedure));
        EXPECT_GE(g_counts.moves, 10) << "the moves did not reach the button";
        EXPECT_EQ(g_counts.paints, 0)
            << "painted " << g_counts.paints << " times in " << g_counts.moves << " moves";
    });
}

}  // namespace

namespace {

// The clipboard's text, or "" while another program holds it.
std::wstring ClipboardText(HWND owner) {
    std::wstring text;
    if (!OpenClipboard(owner)) return text;
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// Puts `text` on the clipboard, as another program's copy would, and waits
// (up to a minute) until the clipboard gives it back: Wine hands it on to
// the X server's selection.
bool CopyToClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (ClipboardText(owner) != text) {
        if (GetTickCount64() > deadline) return false;
        Pump(owner, 20);
    }
    return true;
}

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

// What is pasted into the form stays whole: the system's own limit of
// 30,000 characters cuts nothing, and the one-line headline box shows a
// pasted line break as the space it is posted as.
TEST_F(DialogPaintTest, APasteIsKeptWholeAndTheHeadlineShownAsPosted) {
    struct Case {
        const char* name;
        int box;
        std::wstring pasted, held;
    };
    const Case cases[] = {
        {"a headline of three lines", IDC_HEADLINE, L"one\r\ntwo\nthree", L"one two three"},
        {"a headline with a lone CR", IDC_HEADLINE, L"one\rtwo", L"one two"},
        {"a text of 40,000 characters", IDC_TEXT, std::wstring(40000, L'x'),
         std::wstring(40000, L'x')},
        {"the text keeps its breaks", IDC_TEXT, L"one\r\ntwo", L"one\r\ntwo"},
    };
    Run(IDD_UPDATE, [&](HWND dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const HWND box = GetDlgItem(dialog, c.box);
            SetWindowTextW(box, L"");
            SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(box), TRUE);
            ASSERT_TRUE(CopyToClipboard(dialog, c.pasted));
            // Wine's clipboard thread may still hold the clipboard open for
            // the X server, and a paste then finds it busy: it is pasted
            // again until it arrives, for up to a minute.
            const ULONGLONG deadline = GetTickCount64() + 60000;
            do {
                SendMessageW(box, WM_PASTE, 0, 0);
                Pump(dialog);
            } while (GetWindowTextLengthW(box) == 0 && GetTickCount64() < deadline);
            EXPECT_TRUE(TextOf(box) == c.held)
                << "the box holds " << TextOf(box).size() << " characters";
        }
    });
}
