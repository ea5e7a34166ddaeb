/*
 * Reads control texts and raises the window through the QWidget that m_hWnd stands for; both text
 * getters share one lookup, so a missing window or control reads as empty text.
 */
#include "platform/wnd.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string_view>

#include "platform/item_text.h"
#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window.h"

namespace {

QString TextOf(const QWidget* control) {
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(control)) {
        // The raw text keeps no-break spaces; its block separators are the
        // line breaks.
        return edit->document()->toRawText();
    }
    if (auto* line = qobject_cast<const QLineEdit*>(control)) return line->text();
    if (auto* button = qobject_cast<const QPushButton*>(control)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return control->windowTitle();
}

}  // namespace

void CWnd::BringToFront() {
    if (QWidget* window = WidgetFromHwnd(m_hWnd)) {
        // Raising changes only the stacking order; keyboard input needs the activation as well.
        window->raise();
        window->activateWindow();
    }
}

std::string CWnd::GetDlgItemText(int id) const {
    QWidget* window = WidgetFromHwnd(m_hWnd);
    if (window == nullptr) return {};
    // The object name is the id in decimal: 12 finds a direct child named "12", not one nested
    // deeper.
    const QWidget* control =
        window->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    if (control == nullptr) return {};
    return ToUtf8(TextOf(control));
}

int CWnd::GetDlgItemText(int id, char* buffer, int limit) const {
    // With no room even for the terminator, the buffer stays untouched.
    if (limit <= 0) return 0;
    buffer[0] = '\0';
    return CopyItemText(GetDlgItemText(id), buffer, limit);
}
