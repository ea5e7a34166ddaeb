#include "ui/updater_app.h"

#include <filesystem>
#include <system_error>

#include "platform/browse_folder.h"
#include "platform/message_box.h"
#include "ui/update_dlg.h"

namespace {


constexpr char kChooserCaption[] = "Choose Site Folder";
constexpr char kChooserText[] =
    "Choose the folder of your web site: the one that holds options.hpx, prefix.hpx and "
    "postfix.hpx.";

bool HoldsOptions(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::exists(folder / "options.hpx", error);
}

}  // namespace

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() = default;

BOOL CUpdaterApp::InitInstance() {
    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    ShowEngineErrorsOnScreen();
    if (!ChooseSite()) return FALSE;  // cancelled: no form, exit code 0
    {
        CUpdateDlg dialog(nullptr);
        dialog.DoModal();
    }
    // No main window: Run ends at once and the program exits.
    return TRUE;
}

// Started from the desktop menu, the current directory is the home
// directory, where no site is; the user is asked for the site's folder,
// which then is the current directory. Nothing of the choice is kept.
BOOL CUpdaterApp::ChooseSite() {
    if (HoldsOptions(".")) return TRUE;
    for (;;) {
        char folder[4096];
        if (!BrowseForFolder(nullptr, kChooserCaption, kChooserText, folder, sizeof folder)) {
            return FALSE;
        }
        std::error_code error;
        if (HoldsOptions(folder)) {
            std::filesystem::current_path(folder, error);
            if (!error) return TRUE;
        }
        ::MessageBox(nullptr,
                     "The folder you chose holds no options.hpx. Choose the folder of your web "
                     "site, the one that holds options.hpx.",
                     kChooserCaption, MB_OK | MB_ICONEXCLAMATION);
    }
}
