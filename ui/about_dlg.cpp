#include "ui/about_dlg.h"

#include "res/resource.h"

// No entries of its own: OK and Cancel are the base dialog's.
constexpr CommandTable CAboutDlg::kCommandTable = {&CDialog::kCommandTable,
                                                   [](CWnd&, int) { return false; }};

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX, nullptr) {}

CAboutDlg::~CAboutDlg() = default;

const CommandTable* CAboutDlg::GetCommandTable() const {
    return &kCommandTable;
}
