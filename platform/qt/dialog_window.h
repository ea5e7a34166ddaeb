// The Qt window of a running dialog, built from its template.
#pragma once

#include <QDialog>
#include <QFont>
#include <QList>
#include <QRect>

#include "platform/dialog_template.h"

class CWnd;

// Dialog units of a font: a horizontal unit is a quarter of its average
// character width, a vertical unit an eighth of its height.
struct DialogUnits {
    int baseX;  // average character width, pixels
    int baseY;  // character height, pixels
    QRect ToPixels(int x, int y, int cx, int cy) const;
};
DialogUnits DialogUnitsOf(const QFont& font);

// The font a template names; "MS Sans Serif" stands for the desktop's
// sans-serif face.
QFont DialogFont(const DialogTemplate& dialogTemplate);

class DialogWindow : public QDialog {
    Q_OBJECT

  public:
    // Builds the frame and the controls; commands of the controls and of
    // the keyboard go to `target`.
    DialogWindow(const DialogTemplate& dialogTemplate, QWidget* owner, CWnd& target);

    QWidget* Control(int id) const;
    // Every control, in template order.
    const QList<QWidget*>& Controls() const { return controls_; }
    // The WS_TABSTOP controls, in template order.
    const QList<QWidget*>& TabStops() const { return tabStops_; }

    void Finish(int result) { QDialog::done(result); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    QWidget* MakeControl(const DialogItem& item);
    void Command(int id);

    CWnd& target_;
    QList<QWidget*> controls_;
    QList<QWidget*> tabStops_;
};
