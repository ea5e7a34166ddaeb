#include "platform/qt/qt_window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPalette>
#include <QPointer>

#include "platform/dialog_colors.h"
#include "platform/running_dialogs.h"

namespace {

QColor ToQColor(COLORREF c) {
    return QColor(static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)),
                  static_cast<int>(GetBValue(c)));
}

}  // namespace

bool IsDialogShown(HWND dialog) {
    return WidgetFromHwnd(dialog)->isVisible();
}

void ApplyDialogColors(QWidget* window) {
    const DialogColors colors = GetDialogColors();
    if (!colors.set) return;
    QPalette palette = window->palette();
    const QColor background = ToQColor(colors.background);
    const QColor text = ToQColor(colors.text);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Button, background);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, background);
    palette.setColor(QPalette::Disabled, QPalette::Button, background);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

void KeepDesktopColors(QWidget* control) {
    control->setPalette(QApplication::palette(control));
}

void RunModalLoop(QDialog* dialog, QWidget* owner) {
    // QDialog::exec would make every dialog application-modal; a dialog
    // without owner must leave the other windows enabled.
    dialog->setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::NonModal);
    if (owner == nullptr) {
        // Without owner it still belongs with the dialog it came from: the
        // desktop keeps it above that one, and it opens centred over it,
        // so a click on the form cannot bury it.
        if (QWidget* host = WidgetFromHwnd(InnermostRunningDialog());
            host != nullptr && host != dialog) {
            dialog->setParent(host, dialog->windowFlags());
            dialog->setAttribute(Qt::WA_Moved, false);
        }
    }
    PushRunningDialog(HwndFromWidget(dialog));
    // When the dialog goes, the window that was active gets the keyboard
    // back, as the desktop would give it to the window below.
    const QPointer<QWidget> previous = QApplication::activeWindow();
    QEventLoop loop;
    QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog->show();
    dialog->activateWindow();
    if (dialog->isVisible()) loop.exec(QEventLoop::DialogExec);
    dialog->hide();
    PopRunningDialog(HwndFromWidget(dialog));
    if (previous != nullptr && previous != dialog && previous->isVisible()) {
        previous->activateWindow();
    }
}
