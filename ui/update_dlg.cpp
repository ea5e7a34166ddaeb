#include "ui/update_dlg.h"

#include <string>

#include "engine/error_box.h"
#include "engine/text_encoding.h"
#include "engine/update_run.h"
#include "platform/message_box.h"
#include "res/resource.h"
#include "ui/about_dlg.h"

namespace {

static_assert(kErrorBoxType == (MB_OK | MB_ICONSTOP));

// No owner, and the text turned from the site's encoding into the UTF-8
// that boxes take; the cause on a line of its own below it.
void ShowEngineError(const ErrorBoxRequest& request) {
    std::string text = ToDisplayUtf8(request.text, request.encoding);
    if (request.cause != nullptr) text += std::string("\n") + request.cause;
    ::MessageBox(nullptr, text.c_str(), request.caption, kErrorBoxType);
}

// A run's error box has no owner and leaves the form enabled: while it is
// up, Update does nothing. (The run itself takes no messages.)
bool runBoxUp = false;
}  // namespace

constexpr Command<CUpdateDlg> CUpdateDlg::kCommands[] = {
    {IDC_UPDATE, &CUpdateDlg::OnUpdateButton},
    {IDC_ABOUT, &CUpdateDlg::OnAboutButton},
    {IDOK, &CUpdateDlg::OnHeadlineEnter},
};
constexpr CommandTable CUpdateDlg::kCommandTable = {
    &CDialog::kCommandTable, &RunCommand<CUpdateDlg, &CUpdateDlg::kCommands>};

void ShowEngineErrorsOnScreen() {
    SetErrorBoxPresenter(&ShowEngineError);
}

CUpdateDlg::CUpdateDlg(CWnd* parent, const SiteFolder& site)
    : CDialog(IDD_UPDATE, parent), site_(site) {}

CUpdateDlg::~CUpdateDlg() = default;

const CommandTable* CUpdateDlg::GetCommandTable() const {
    return &kCommandTable;
}

namespace {

// "1 character", "46 characters".
std::string Characters(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " character" : " characters");
}

// Which box is too long, and by how much.
std::string TooLongText(const EntryOverflow& overflow) {
    std::string text;
    if (overflow.headline > 0 && overflow.text > 0) {
        text = "The headline is " + Characters(overflow.headline) + " and the news text " +
               Characters(overflow.text) + " too long for the page. Shorten them";
    } else if (overflow.headline > 0) {
        text = "The headline is " + Characters(overflow.headline) +
               " too long for the page. Shorten it";
    } else {
        text =
            "The news text is " + Characters(overflow.text) + " too long for the page. Shorten it";
    }
    return text + ", then press Update again. Nothing was written.";
}

}  // namespace

void CUpdateDlg::OnUpdateButton() {
    if (runBoxUp) return;
    // Whole and as typed; the run measures both in the site's encoding
    // and posts them whole or not at all.
    const std::string headline = GetDlgItemText(IDC_HEADLINE);
    const std::string text = GetDlgItemText(IDC_TEXT);
    if (headline.empty() || text.empty()) {
        MessageBox("You must enter both a headline and a news update!", "Type Something!",
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const UpdateResult result = RunUpdate(site_, Entry{headline, text});
    if (result.tooLong) {
        MessageBox(TooLongText(result.overflow).c_str(), "Too Long!", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (result.error) {
        // Shown only now that the run holds nothing.
        runBoxUp = true;
        ShowRunError(result);
        runBoxUp = false;
        // The form stays open with both texts, so the entry is not lost and
        // Update can be pressed again once the cause is mended. An entry
        // that reached the history is saved already: a second Update would
        // post it twice.
        if (!result.entryInHistory) return;
    }
    CDialog::OnOK();
}

// The About box leaves the form usable, so About can be pressed while it is
// up: one box at a time, brought forward.
void CUpdateDlg::OnAboutButton() {
    static CAboutDlg* open = nullptr;
    if (open != nullptr) {
        open->BringToFront();
        return;
    }
    CAboutDlg about;
    open = &about;
    about.DoModal();
    open = nullptr;
}

void CUpdateDlg::OnCancel() {
    if (MessageBox("OK to quit without updating?", "Quit?", MB_YESNO | MB_ICONSTOP) == IDYES) {
        CDialog::OnCancel();
    }
}

// Enter in the headline box, which has no default button to press, would
// end the form and lose what was typed; it moves on to the text box.
void CUpdateDlg::OnHeadlineEnter() {
    GotoDlgCtrl(IDC_TEXT);
}
