// The parts of CDialog that are the same on every window system: its
// command table, the base handlers and the modal state; the windows are
// the backends' (platform/dialog_host.h).
#include "platform/dialog.h"

#include "platform/dialog_host.h"

// The handlers are virtual, so these entries also run a derived class's overrides.
constexpr Command<CDialog> CDialog::kCommands[] = {
    {IDOK, &CDialog::OnOK},
    {IDCANCEL, &CDialog::OnCancel},
};
constexpr CommandTable CDialog::kCommandTable = {&CWnd::kCommandTable,
                                                 &RunCommand<CDialog, &CDialog::kCommands>};

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

const CommandTable* CDialog::GetCommandTable() const {
    return &kCommandTable;
}

int CDialog::DoModal() {
    const DialogTemplate* dialogTemplate = FindDialogTemplate(m_templateId);
    if (dialogTemplate == nullptr) return kCreateFailed;
    const HWND owner = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : nullptr;
    // Without this reset a second DoModal on the same object would ignore EndDialog, which returns
    // early once m_ended is true.
    m_ended = false;
    // Stays the answer if the window goes away without an EndDialog call.
    m_result = kCreateFailed;
    const bool ran = DialogHost::Run(*this, *dialogTemplate, owner);
    m_hWnd = nullptr;
    return ran ? m_result : kCreateFailed;
}

void CDialog::EndDialog(int result) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    // Without a handle only the state is recorded, for DialogHost::Ended to report.
    if (m_hWnd != nullptr) DialogHost::EndWindow(m_hWnd, result);
}

BOOL DialogHost::Started(CDialog& dialog, HWND window) {
    // Set before OnInitDialog runs, so that an EndDialog call made there reaches EndWindow.
    dialog.m_hWnd = window;
    return dialog.OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
    return TRUE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
