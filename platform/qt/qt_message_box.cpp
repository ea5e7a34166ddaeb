/*
 * Builds a QMessageBox from the request, runs it in the modal loop and maps the clicked button
 * back to its ID. A type other than Yes/No gets a single OK button.
 */
#include "platform/qt/qt_message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window.h"

namespace {

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

int QtMessageBoxPresenter(const MessageBoxRequest& request) {
    QWidget* owner = WidgetFromHwnd(request.owner);
    QMessageBox box(IconOf(request.type), FromUtf8(request.caption), FromUtf8(request.text),
                    QMessageBox::NoButton, owner);
    // Left to detect the format itself, Qt would render a text that looks like HTML as markup.
    box.setTextFormat(Qt::PlainText);
    ApplyDialogColors(&box);

    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    int firstAnswer = IDOK;
    int secondAnswer = IDOK;
    if ((request.type & MB_TYPEMASK) == MB_YESNO) {
        first = box.addButton(QMessageBox::Yes);
        second = box.addButton(QMessageBox::No);
        firstAnswer = IDYES;
        secondAnswer = IDNO;
        box.setEscapeButton(second);
    } else {
        first = box.addButton(QMessageBox::Ok);
        box.setEscapeButton(first);
    }
    // MB_YESNO with MB_DEFBUTTON2 makes No the default, in line with DefaultAnswer. On an OK box
    // second is null, so the flag has no effect.
    box.setDefaultButton(second != nullptr && (request.type & MB_DEFMASK) == MB_DEFBUTTON2 ? second
                                                                                           : first);

    RunModalLoop(&box, owner);
    // Compared by pointer; clickedButton gives null when no button ended the box, and that case
    // falls through to the last return.
    if (second != nullptr && box.clickedButton() == second) return secondAnswer;
    if (box.clickedButton() == first) return firstAnswer;
    // Not answered by a button (the box was torn down): the escape answer.
    return second != nullptr ? secondAnswer : firstAnswer;
}
