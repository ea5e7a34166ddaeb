#include "ui/update_dlg.h"

#include "engine/site_encoding.h"
#include "engine/update_run.h"
#include "res/resource.h"
#include "ui/about_dlg.h"

namespace {
// The engine is not reentrant, and its error boxes leave the form enabled:
// while a run is under way, Update does nothing.
bool updateRunning = false;
}  // namespace

constexpr Command<CUpdateDlg> CUpdateDlg::kCommands[] = {
    {IDC_UPDATE, &CUpdateDlg::OnUpdateButton},
    {IDC_ABOUT, &CUpdateDlg::OnAboutButton},
    {IDOK, &CUpdateDlg::OnHeadlineEnter},
};
constexpr CommandTable CUpdateDlg::kCommandTable = {&CDialog::kCommandTable,
                                                    &RunCommand<CUpdateDlg, CUpdateDlg::kCommands>};

CUpdateDlg::CUpdateDlg(CWnd* parent) : CDialog(IDD_UPDATE, parent) {}

CUpdateDlg::~CUpdateDlg() = default;

const CommandTable* CUpdateDlg::GetCommandTable() const {
    return &kCommandTable;
}

void CUpdateDlg::OnUpdateButton() {
    if (updateRunning) return;
    ApplySiteEncoding();  // the boxes go over in the site's own encoding
    char headline[256];
    char text[4096];
    GetDlgItemText(IDC_HEADLINE, headline, 255);
    GetDlgItemText(IDC_TEXT, text, 4096);
    if (headline[0] == '\0' || text[0] == '\0') {
        MessageBox("You must enter both a headline and a news update!", "Type Something!",
                   MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    updateRunning = true;
    const int failed = RunUpdate(headline, text);
    updateRunning = false;
    // The engine has reported the failure; the form stays open with both
    // texts, so the entry is not lost and Update can be pressed again once
    // the cause is mended. An entry that reached the history is saved
    // already: a second Update would post it twice.
    if (failed != 0 && !EntryInHistory()) return;
    CDialog::OnOK();
}

void CUpdateDlg::OnAboutButton() {
    CAboutDlg about;
    about.DoModal();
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
