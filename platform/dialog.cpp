// The parts of CDialog that are the same on every window system: its
// command table and the base handlers.
#include "platform/dialog.h"

constexpr Command<CDialog> CDialog::kCommands[] = {
    {IDOK, &CDialog::OnOK},
    {IDCANCEL, &CDialog::OnCancel},
};
constexpr CommandTable CDialog::kCommandTable = {&CWnd::kCommandTable,
                                                 &RunCommand<CDialog, CDialog::kCommands>};

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

const CommandTable* CDialog::GetCommandTable() const {
    return &kCommandTable;
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}
