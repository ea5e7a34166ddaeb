#include "platform/dialog.h"

#include <QWidget>

#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_window.h"

namespace {

DialogWindow* WindowOf(HWND hwnd) {
    return dynamic_cast<DialogWindow*>(WidgetFromHwnd(hwnd));
}

}  // namespace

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

void CDialog::GotoDlgCtrl(int id) {
    if (DialogWindow* window = WindowOf(m_hWnd)) {
        if (QWidget* control = window->Control(id)) control->setFocus(Qt::TabFocusReason);
    }
}
