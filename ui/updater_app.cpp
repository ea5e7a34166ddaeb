#include "ui/updater_app.h"

#include "ui/update_dlg.h"

CUpdaterApp::CUpdaterApp() : CWinApp(nullptr) {}

CUpdaterApp::~CUpdaterApp() = default;

BOOL CUpdaterApp::InitInstance() {
    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    {
        CUpdateDlg dialog(nullptr);
        dialog.DoModal();
    }
    // No main window: Run ends at once and the program exits.
    return TRUE;
}
