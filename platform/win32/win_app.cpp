// CWinApp's message loop and the entry routine on Windows.
#include "platform/win_app.h"

#include "platform/win32/message_box.h"
#include "platform/win32/win32.h"

int CWinApp::Run() {
    PostQuitMessage(0);
    MSG message;
    BOOL got = 0;
    // GetMessageW gives 0 for WM_QUIT, whose wParam holds the posted code, and -1 on failure,
    // where the message cannot be used and the quit code becomes 1.
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    m_quitCode = got == 0 ? static_cast<int>(message.wParam) : 1;
    return ExitInstance();
}

int RunApplication(const char*) {
    // Must precede RunApplicationObject, because dialogs already run during InitInstance.
    const MessageBoxPresenter previous = SetMessageBoxPresenter(&Win32MessageBoxPresenter);
    const int code = RunApplicationObject();
    SetMessageBoxPresenter(previous);
    return code;
}
