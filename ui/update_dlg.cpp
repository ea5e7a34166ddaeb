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
// that boxes take.
void ShowEngineError(const ErrorBoxRequest& request) {
    const std::string text = ToDisplayUtf8(request.text, request.encoding);
    ::MessageBox(nullptr, text.c_str(), request.caption, kErrorBoxType);
}

// The engine is not reentrant, and its error boxes leave the form enabled:
// while a run or its box is under way, Update does nothing.
bool updateRunning = false;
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

CUpdateDlg::CUpdateDlg(CWnd* parent) : CDialog(IDD_UPDATE, parent) {}

CUpdateDlg::~CUpdateDlg() = default;

const CommandTable* CUpdateDlg::GetCommandTable() const {
    return &kCommandTable;
}

void CUpdateDlg::OnUpdateButton() {
    if (updateRunning) return;
    // As typed; the run encodes both in the site's encoding and cuts them
    // to what the page takes.
    char headline[kHeadlineBytes * kTypedUtf8PerByte + 1];
    char text[kTextBytes * kTypedUtf8PerByte + 1];
    GetDlgItemText(IDC_HEADLINE, headline, sizeof headline);
    GetDlgItemText(IDC_TEXT, text, sizeof text);
    if (headline[0] == '\0' || text[0] == '\0') {
        MessageBox("You must enter both a headline and a news update!", "Type Something!",
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    updateRunning = true;
    const UpdateResult result = RunUpdate(Entry{headline, text});
    // Shown only now that the run holds nothing.
    ShowRunError(result);
    updateRunning = false;
    // After a failure the form stays open with both texts, so the entry is
    // not lost and Update can be pressed again once the cause is mended. An
    // entry that reached the history is saved already: a second Update
    // would post it twice.
    if (result.error && !result.entryInHistory) return;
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
