#include "screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>

namespace {

// A step whose window has not come after this much time that passed has
// failed. Generous: a window that comes costs no more for it, and a busy
// machine may take many seconds to map one.
constexpr qint64 kPatienceMs = 90000;
constexpr int kPollMs = 5;

const char kHandled[] = "corvelTestHandled";

// Shown on the screen and able to take input.
bool Ready(QWidget* window) {
    return window->windowHandle() != nullptr && window->windowHandle()->isExposed();
}

}  // namespace

DialogWindow* ShownDialog(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<DialogWindow*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == title &&
            !dialog->property(kHandled).toBool()) {
            return dialog;
        }
    }
    return nullptr;
}

QMessageBox* ShownBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && !box->property(kHandled).toBool()) return box;
    }
    return nullptr;
}

QWidget* ControlOf(QWidget* window, int id) {
    return window->findChild<QWidget*>(QString::number(id));
}

QList<QWidget*> ControlsOf(QWidget* window) {
    // Children come in the order they were made; a box kept above the
    // window is a child too, but a window of its own.
    QList<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow()) controls.append(child);
    }
    return controls;
}

void Key(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
}

void Type(QWidget* window, const QString& text) {
    // One key per character, a character outside the BMP included.
    for (char32_t c : text.toStdU32String()) {
        if (c == U'\n') {
            QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        } else {
            QTest::sendKeyEvent(QTest::Click, window->windowHandle(), Qt::Key_unknown,
                                QString::fromUcs4(&c, 1), Qt::NoModifier);
        }
    }
}

void Click(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton);
}

bool PressButton(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text().remove(u'&') == text) {
            Click(button);
            return true;
        }
    }
    return false;
}

bool CentredOver(const QWidget& window, const QWidget& over) {
    const QPoint offset = window.geometry().center() - over.geometry().center();
    return std::abs(offset.x()) <= 4 && std::abs(offset.y()) <= 4;
}

void ChooseFolder(QDialog& chooser, const QString& folder) {
    auto* path = chooser.findChild<QLineEdit*>();
    path->setFocus();
    path->selectAll();
    Type(&chooser, folder);
    Key(&chooser, Qt::Key_Return);  // OK is the default button
}

void CancelChooser(QDialog& chooser) {
    Key(&chooser, Qt::Key_Escape);
}

void CloseBox(QWidget* window) {
    window->windowHandle()->close();
}

void Settle(int ms) {
    QTest::qWait(ms);
}

Screen::Screen() = default;

Screen::~Screen() {
    stopped_ = true;
}

// The dialogs and boxes that are up.
QList<QWidget*> VisibleDialogs() {
    QList<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog*>(widget) != nullptr) shown.append(widget);
    }
    return shown;
}

// What is up, for a failure: each visible window's title, and which is
// active and which exposed.
QString ShownWindows() {
    QStringList shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        QString title =
            QStringLiteral("%1 \"%2\"")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle());
        if (widget->isActiveWindow()) title += QStringLiteral(" active");
        if (!Ready(widget)) title += QStringLiteral(" not exposed");
        shown.append(title);
    }
    return shown.isEmpty() ? QStringLiteral("nothing") : shown.join(QStringLiteral(", "));
}

// True when a dialog is up that was not when `before` was taken.
bool NewDialogSince(const QList<QWidget*>& before) {
    for (QWidget* widget : VisibleDialogs()) {
        if (!before.contains(widget)) return true;
    }
    return false;
}

// True while a box or an About box is shown above the form.
bool FormCovered() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        if (qobject_cast<QMessageBox*>(widget) != nullptr) return true;
        if (widget->windowTitle() == kAboutTitle) return true;
    }
    return false;
}

Screen& Screen::OnForm(Action action) {
    steps_.push_back([action]() -> std::function<void()> {
        DialogWindow* form = ShownDialog(kFormTitle);
        if (form == nullptr || !Ready(form) || FormCovered() || !form->isActiveWindow()) return {};
        return [action, form] { action(*form); };
    });
    return *this;
}

Screen& Screen::OnAbout(Action action) {
    steps_.push_back([action]() -> std::function<void()> {
        DialogWindow* about = ShownDialog(kAboutTitle);
        if (about == nullptr || !Ready(about)) return {};
        // Each About box is handled by one step; the next step waits for
        // a new one.
        about->setProperty(kHandled, true);
        return [action, about] { action(*about); };
    });
    return *this;
}

Screen& Screen::OnChooser(std::function<void(QDialog&)> action) {
    steps_.push_back([action]() -> std::function<void()> {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<QDialog*>(widget);
            if (chooser == nullptr || !chooser->isVisible() || !Ready(chooser) ||
                chooser->windowTitle() != kChooserTitle || chooser->property(kHandled).toBool() ||
                qobject_cast<QMessageBox*>(chooser) != nullptr) {
                continue;
            }
            chooser->setProperty(kHandled, true);
            // A chooser that stays after a refused folder waits for the
            // next step again.
            return [action, chooser = QPointer<QDialog>(chooser)] {
                action(*chooser);
                if (chooser != nullptr) chooser->setProperty(kHandled, false);
            };
        }
        return {};
    });
    return *this;
}

Screen& Screen::OnBox(BoxAction action) {
    steps_.push_back([this, action]() -> std::function<void()> {
        QMessageBox* box = ShownBox();
        if (box == nullptr || !Ready(box)) return {};
        box->setProperty(kHandled, true);
        BoxSeen seen;
        seen.caption = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons.append(button->text().remove(u'&'));
            if (button->hasFocus()) seen.focusAtOpen = button->text().remove(u'&');
        }
        if (QPushButton* def = box->defaultButton()) seen.defaultButton = def->text().remove(u'&');
        // An owned box is modal to its owner; one without owner is only
        // kept above the dialog it came from.
        if (QWidget* parent = box->parentWidget()) {
            QWidget* window = parent->window();
            if (box->windowModality() != Qt::NonModal) seen.owner = window->windowTitle();
            seen.keptAbove = window->windowTitle();
            seen.centred = CentredOver(*box, *window);
        }
        boxes_.push_back(seen);
        return [action, box] { action(*box); };
    });
    return *this;
}

Screen& Screen::Answer(const QString& button) {
    return OnBox([button](QMessageBox& box) {
        if (!PressButton(box, button)) {
            QFAIL(qPrintable(QStringLiteral("the box has no button ") + button));
        }
    });
}

Screen& Screen::Then(std::function<void()> action) {
    steps_.push_back([action] { return action; });
    return *this;
}

void Screen::Start() {
    waiting_.start();
    QTimer::singleShot(kPollMs, this, &Screen::Poll);
}

void Screen::Poll() {
    if (stopped_) return;
    // The next poll is queued before the step acts: an action that opens a
    // modal box only returns when the box is gone, and the steps that
    // answer the box must run meanwhile.
    QTimer::singleShot(kPollMs, this, &Screen::Poll);
    // While an action runs (its keys let events through), the next step
    // waits, unless the action has opened a window and waits in its loop.
    const bool acting = !acting_.empty() && !NewDialogSince(acting_.back());
    if (!Finished() && !acting) {
        if (const std::function<void()> act = steps_[next_]()) {
            ++next_;
            waiting_.restart();
            acting_.push_back(VisibleDialogs());
            act();
            acting_.pop_back();
            return;
        }
    } else if (ShownBox() == nullptr) {
        // Done, and no box waits that no step will answer.
        waiting_.restart();
        return;
    }
    if (waiting_.hasExpired(kPatienceMs)) {
        failure_ = Finished() ? QStringLiteral("a box came that no step answers")
                              : QStringLiteral("step %1 of %2 found no window to act on")
                                    .arg(next_ + 1)
                                    .arg(steps_.size());
        failure_ += QStringLiteral(" (shown: %1)").arg(ShownWindows());
        stopped_ = true;
        // Unwinds every modal loop, so that the test can report it.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->done(0);
            }
        }
    }
}
