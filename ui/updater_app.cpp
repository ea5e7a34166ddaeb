#include "ui/updater_app.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/browse_folder.h"
#include "platform/message_box.h"
#include "ui/update_dlg.h"

namespace {

constexpr char kChooserCaption[] = "Choose Site Folder";
constexpr char kChooserText[] =
    "Choose the folder of your web site: the one that holds options.hpx, prefix.hpx and "
    "postfix.hpx.";

// The chooser's UTF-8, read as UTF-8 whatever the system's code page.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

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
        std::string chosen;
        const FolderChoice choice = BrowseForFolder(nullptr, kChooserCaption, kChooserText, chosen);
        if (choice == FolderChoice::kCancelled) return FALSE;
        if (choice == FolderChoice::kFailed) {
            ::MessageBox(nullptr,
                         "The folder could not be chosen: the box failed or gave no folder of "
                         "the file system. Choose the folder of your web site again.",
                         kChooserCaption, MB_OK | MB_ICONSTOP);
            continue;
        }
        const std::filesystem::path folder = PathFromUtf8(chosen);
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
