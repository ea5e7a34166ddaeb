// The parts of CWinApp that are the same on every window system.
#include "platform/win_app.h"

#include "platform/dialog_colors.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp() {
    g_app = this;
}

CWinApp::~CWinApp() {
    // The latest object constructed is the registered one, so destroying an earlier one must not
    // clear it.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return m_quitCode;
}

void CWinApp::SetDialogBkColor(COLORREF background, COLORREF text) {
    SetDialogColors(background, text);
}

CWinApp* GetApp() {
    return g_app;
}

int RunApplicationObject() {
    CWinApp* app = GetApp();
    if (app == nullptr) return 0;
    // A failed InitApplication skips InitInstance too; ExitInstance then gives 0 unless a derived
    // class overrides it or Run has already stored a code.
    if (!app->InitApplication() || !app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
