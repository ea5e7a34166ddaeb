// Test support: drives what the program shows as a person would, from
// inside the program's modal loops, and answers its message boxes.
//
// A test queues steps, starts the screen and then runs the dialog under test
// (DoModal blocks). Each step waits until the window it needs is up, then
// acts on it with keys and mouse clicks sent through the window system, so
// that a window blocked by an owned box really ignores them.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "platform/qt/dialog_window.h"

inline const QString kFormTitle = QStringLiteral("Tamberlo News Updater");
inline const QString kAboutTitle = QStringLiteral("About Corvel");
inline const QString kChooserTitle = QStringLiteral("Choose Site Folder");

// What a message box showed.
struct BoxSeen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // in the box's order
    QString defaultButton;  // its text
    QString owner;          // the owner window's title; empty for none
    QString focusAtOpen;    // text of the button with the focus
    QString keptAbove;      // title of the window it is kept above
    bool centred = false;   // opened centred over that window
};

// The visible dialog built from a template with this caption, or nullptr.
DialogWindow* ShownDialog(const QString& title);
// The visible message box that no step has handled yet, or nullptr.
QMessageBox* ShownBox();
// The control of `window` with id `id`.
QWidget* ControlOf(QWidget* window, int id);
// Every control of a dialog `window`, in template order.
QList<QWidget*> ControlsOf(QWidget* window);

// Input through the window system, as a person gives it.
void Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Type(QWidget* window, const QString& text);
void Click(QWidget* control);
// Puts `folder` into the folder chooser and presses OK or Cancel.
void ChooseFolder(QDialog& chooser, const QString& folder);
void CancelChooser(QDialog& chooser);
// True when `window` sits centred (within a few pixels) over `over`.
bool CentredOver(const QWidget& window, const QWidget& over);
// Presses the box's button with this text; false when it has none.
bool PressButton(QMessageBox& box, const QString& text);
// The window's close box (also what Alt+F4 asks of it).
void CloseBox(QWidget* window);
// Lets queued events run for `ms` milliseconds.
void Settle(int ms = 50);

class Screen : public QObject {
  public:
    using Action = std::function<void(DialogWindow&)>;
    using BoxAction = std::function<void(QMessageBox&)>;

    Screen();
    ~Screen() override;

    // Waits for the update form with nothing shown above it, then acts.
    Screen& OnForm(Action action);
    // Waits for a new About box, then acts on it.
    Screen& OnAbout(Action action);
    // Waits for a folder chooser that no step is acting on, then acts on it.
    Screen& OnChooser(std::function<void(QDialog&)> action);
    // Waits for a message box not handled yet, records it, then acts on it.
    Screen& OnBox(BoxAction action);
    // Answers the next box by pressing the button with this text.
    Screen& Answer(const QString& button);
    // Acts at once, without waiting for a window.
    Screen& Then(std::function<void()> action);

    void Start();
    // True when every step has run.
    bool Finished() const { return next_ == steps_.size(); }
    // Every step ran and nothing was left waiting.
    bool Ok() const { return Finished() && failure_.isEmpty(); }
    // What went wrong: a step whose window never came.
    const QString& Failure() const { return failure_; }
    const std::vector<BoxSeen>& Boxes() const { return boxes_; }

  private:
    // Gives what to do once the step's window is up, else nothing.
    using Step = std::function<std::function<void()>()>;
    void Poll();

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    // For each action under way, the dialogs that were up when it began.
    std::vector<QList<QWidget*>> acting_;
    // Since the last step acted: monotonic, so that polls a busy machine
    // delays count for the time they took.
    QElapsedTimer waiting_;
    bool stopped_ = false;
    QString failure_;
    std::vector<BoxSeen> boxes_;
};
