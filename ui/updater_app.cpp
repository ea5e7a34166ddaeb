#include "ui/updater_app.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/error_box.h"
#include "platform/browse_folder.h"
#include "platform/message_box.h"
#include "ui/new_site.h"
#include "ui/update_dlg.h"

namespace {

constexpr char kChooserCaption[] = "Choose Site Folder";
constexpr char kChooserText[] =
    "Choose the folder of your web site: the one that holds options.hpx, prefix.hpx and "
    "postfix.hpx. An empty folder can become a new site.";

// The chooser's UTF-8, read as UTF-8 whatever the system's code page.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool HoldsOptions(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::exists(folder / "options.hpx", error);
}

// The sentence, and below it the cause of `error` (errno) in the user's words.
void ShowCannotMake(const std::string& what, int error) {
    std::string text = "There was an error writing " + what + ", so no new site was made.";
    if (const char* cause = CauseLine(Because({"new site"}, Access::Write, error))) {
        text += std::string("\n") + cause;
    }
    ::MessageBox(nullptr, text.c_str(), kChooserCaption, MB_OK | MB_ICONEXCLAMATION);
}

// A new site in `folder`; tells the user when none was made.
bool MakeSite(const std::filesystem::path& folder) {
    const NewSiteOutcome outcome = MakeNewSite(folder);
    if (outcome.result == NewSite::Made) return true;
    if (outcome.result == NewSite::Failed) {
        ShowCannotMake(outcome.name, outcome.error);
        return false;
    }
    const std::string text = std::string("This folder already holds a file named ") + outcome.name +
                             ", so no new site was made and nothing was written. Choose an "
                             "empty folder for a new site.";
    ::MessageBox(nullptr, text.c_str(), kChooserCaption, MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// Takes a folder that holds a site, or one the user lets corvel make a new
// site in, as the site folder `context` (a SiteFolder).
BOOL SettleInFolder(const char* chosen, void* context) {
    SiteFolder& site = *static_cast<SiteFolder*>(context);
    const std::filesystem::path folder = PathFromUtf8(chosen);
    std::error_code error;
    if (HoldsOptions(folder)) return site.Open(chosen) == 0;
    // A typed path may name no folder at all: no site can be made there.
    if (!std::filesystem::is_directory(folder, error)) {
        const std::string text = std::string("The folder ") + chosen +
                                 " does not exist. Choose a folder that exists, or make it first.";
        ::MessageBox(nullptr, text.c_str(), kChooserCaption, MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    const std::string question =
        std::string("The folder ") + chosen + " holds no site. Make a new one here?";
    if (::MessageBox(nullptr, question.c_str(), kChooserCaption, MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return FALSE;
    }
    if (site.Open(chosen) != 0) {
        ShowCannotMake("the folder", errno);
        return FALSE;
    }
    if (MakeSite(folder)) return TRUE;
    site.Close();
    return FALSE;
}

}  // namespace

CUpdaterApp::CUpdaterApp() = default;

CUpdaterApp::~CUpdaterApp() = default;

BOOL CUpdaterApp::InitInstance() {
    SetDialogBkColor(RGB(192, 192, 192), RGB(0, 0, 0));
    ShowEngineErrorsOnScreen();
    if (!ChooseSite()) return FALSE;  // cancelled: no form, exit code 0
    {
        CUpdateDlg dialog(nullptr, site_);
        dialog.DoModal();
    }
    // No main window: Run ends at once and the program exits.
    return TRUE;
}

// Started from the desktop menu, the current directory is the home
// directory, where no site is; the user is asked for the site's folder,
// which then is the current directory, or may make a new site in a folder
// that holds none. Nothing of the choice is kept.
BOOL CUpdaterApp::ChooseSite() {
    // Started in a site's folder: that site.
    if (HoldsOptions(".") && site_.Open(".") == 0) return TRUE;
    std::string folder;
    for (;;) {
        const FolderChoice choice = BrowseForCheckedFolder(nullptr, kChooserCaption, kChooserText,
                                                           folder, &SettleInFolder, &site_);
        if (choice == FolderChoice::kChosen) return TRUE;
        if (choice == FolderChoice::kCancelled) return FALSE;
        // A failed box is no cancel: say so and ask again.
        ::MessageBox(nullptr,
                     "The folder could not be chosen: the box failed or gave no folder of "
                     "the file system. Choose the folder of your web site again.",
                     kChooserCaption, MB_OK | MB_ICONSTOP);
    }
}
