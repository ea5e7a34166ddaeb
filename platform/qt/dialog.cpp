#include "platform/dialog.h"

#include <QWidget>

#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_window.h"

namespace {

DialogWindow* WindowOf(HWND hwnd) {
    return dynamic_cast<DialogWindow*>(WidgetFromHwnd(hwnd));
}

}  // namespace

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

int CDialog::DoModal() {
    const DialogTemplate* dialogTemplate = FindDialogTemplate(m_templateId);
    if (dialogTemplate == nullptr) return kCreateFailed;
    QWidget* owner =
        m_pParentWnd != nullptr ? WidgetFromHwnd(m_pParentWnd->GetSafeHwnd()) : nullptr;

    DialogWindow window(*dialogTemplate, owner, *this);
    m_hWnd = HwndFromWidget(&window);
    m_ended = false;
    m_result = kCreateFailed;
    if (OnInitDialog() && !window.TabStops().isEmpty()) {
        window.TabStops().first()->setFocus(Qt::OtherFocusReason);
    }
    if (!m_ended) RunModalLoop(&window, owner);
    m_hWnd = nullptr;
    return m_result;
}

void CDialog::EndDialog(int result) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    if (DialogWindow* window = WindowOf(m_hWnd)) window->Finish(result);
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

void CDialog::GotoDlgCtrl(int id) {
    if (DialogWindow* window = WindowOf(m_hWnd)) {
        if (QWidget* control = window->Control(id)) control->setFocus(Qt::TabFocusReason);
    }
}
