// CDialog's windows on Qt: a DialogWindow built from the template, run in
// a local event loop.
#include "platform/dialog.h"

#include <QWidget>

#include "platform/dialog_host.h"
#include "platform/qt/dialog_window.h"
#include "platform/qt/qt_window.h"

namespace {

// Gives nullptr when the handle's widget is not a DialogWindow; the callers below then do nothing.
DialogWindow* WindowOf(HWND hwnd) {
    return dynamic_cast<DialogWindow*>(WidgetFromHwnd(hwnd));
}

}  // namespace

bool DialogHost::Run(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner) {
    QWidget* ownerWidget = WidgetFromHwnd(owner);
    DialogWindow window(dialogTemplate, ownerWidget, dialog);
    // The first tab stop gets the focus only when Started returns true; on false the focus stays
    // as Started left it.
    if (Started(dialog, HwndFromWidget(&window)) && !window.TabStops().isEmpty()) {
        window.TabStops().first()->setFocus(Qt::OtherFocusReason);
    }
    // A dialog that ended during Started must skip the loop, since its end has already passed.
    if (!Ended(dialog)) RunModalLoop(&window, ownerWidget);
    Stopped(dialog);
    return true;
}

void DialogHost::EndWindow(HWND window, int result) {
    if (DialogWindow* dialogWindow = WindowOf(window)) dialogWindow->Finish(result);
}

void CDialog::GotoDlgCtrl(int id) {
    if (DialogWindow* window = WindowOf(m_hWnd)) {
        if (QWidget* control = window->Control(id)) control->setFocus(Qt::TabFocusReason);
    }
}
