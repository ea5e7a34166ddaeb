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

// Centres a dialog's frame over its host's frame when it is first shown.
// QDialog::adjustPosition guesses the frame of a window not yet mapped,
// and without a window manager it guesses one that is not there; the host's
// frame is known, and the box gets the same decorations from the desktop.
class CentreOverHost : public QObject {
  public:
    CentreOverHost(QDialog* dialog, QWidget* host) : QObject(dialog), host_(host) {
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || event->spontaneous()) return false;
        dialog->removeEventFilter(this);
        // The dialog's own handling first: a message box takes its final
        // size there (and Qt's guess of a place, which this replaces).
        static_cast<QObject*>(dialog)->event(event);
        if (host_ != nullptr && host_->isVisible()) Place(dialog);
        deleteLater();
        return true;
    }

  private:
    void Place(QDialog* dialog) const {
        const QRect hostFrame = host_->frameGeometry();
        const QRect hostClient = host_->geometry();
        const QMargins decoration(
            hostClient.left() - hostFrame.left(), hostClient.top() - hostFrame.top(),
            hostFrame.right() - hostClient.right(), hostFrame.bottom() - hostClient.bottom());
        const QSize client = dialog->size();
        const QSize frame = client.grownBy(decoration);
        const QPoint frameTopLeft(hostFrame.x() + (hostFrame.width() - frame.width()) / 2,
                                  hostFrame.y() + (hostFrame.height() - frame.height()) / 2);
        dialog->setGeometry(
            QRect(frameTopLeft + QPoint(decoration.left(), decoration.top()), client));
    }

    QPointer<QWidget> host_;
};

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
    QWidget* host = owner;
    if (owner == nullptr) {
        // Without owner it still belongs with the dialog it came from: the
        // desktop keeps it above that one, and it opens centred over it,
        // so a click on the form cannot bury it.
        host = WidgetFromHwnd(InnermostRunningDialog());
        if (host == dialog) host = nullptr;
        if (host != nullptr) dialog->setParent(host, dialog->windowFlags());
    }
    if (host != nullptr) new CentreOverHost(dialog, host);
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
