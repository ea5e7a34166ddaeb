// The program's entry point on Windows: runs the one application object.
// The command line is not looked at.
#include "platform/win32/win32.h"
#include "platform/win_app.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return RunApplication(nullptr);
}
