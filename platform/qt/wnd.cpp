#include "platform/wnd.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstring>
#include <string>

#include "platform/qt/ansi_text.h"
#include "platform/qt/qt_window.h"

namespace {

QString TextOf(const QWidget* control) {
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(control)) {
        // The raw text keeps no-break spaces; its block separators are the
        // line breaks.
        return edit->document()->toRawText();
    }
    if (auto* button = qobject_cast<const QPushButton*>(control)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    return control->windowTitle();
}

}  // namespace

int CWnd::GetDlgItemText(int id, char* buffer, int limit) const {
    if (limit <= 0) return 0;
    buffer[0] = '\0';
    QWidget* window = WidgetFromHwnd(m_hWnd);
    if (window == nullptr) return 0;
    const QWidget* control =
        window->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    if (control == nullptr) return 0;
    const std::string bytes = UnicodeToAnsi(TextOf(control), static_cast<std::size_t>(limit - 1));
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}
