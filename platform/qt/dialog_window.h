// The Qt window of a running dialog, built from its template.
#pragma once

#include <QDialog>
#include <QList>

#include "platform/dialog_template.h"

class CWnd;
struct DialogUnits;

class DialogWindow : public QDialog {
    Q_OBJECT

  public:
    // Builds the frame and the controls; commands of the controls and of
    // the keyboard go to `target`.
    DialogWindow(const DialogTemplate& dialogTemplate, QWidget* owner, CWnd& target);

    QWidget* Control(int id) const;
    // The WS_TABSTOP controls, in template order.
    const QList<QWidget*>& TabStops() const { return tabStops_; }

    void Finish(int result) { QDialog::done(result); }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    // The frame's buttons and kind, as the template's styles ask.
    void SetFrameFlags(DWORD style);
    // Caption, font, colours, size and place; gives the font's units.
    DialogUnits SetFrame(const DialogTemplate& dialogTemplate, QWidget* owner);
    // The controls, in template order, which is also their tab order.
    void AddControls(const DialogTemplate& dialogTemplate, const DialogUnits& units);
    QWidget* MakeControl(const DialogItem& item);
    void Command(int id);

    CWnd& target_;
    QList<QWidget*> tabStops_;
};
