#include "platform/qt/dialog_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>

#include <limits>

#include "platform/qt/qt_text.h"
#include "platform/qt/qt_window.h"
#include "platform/wnd.h"

// Dialog units of a font: a horizontal unit is a quarter of its average
// character width, a vertical unit an eighth of its height.
struct DialogUnits {
    int baseX;  // average character width, pixels
    int baseY;  // character height, pixels
    QRect ToPixels(int x, int y, int cx, int cy) const;
};

namespace {

int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

// Alt and a letter or digit that no access key of the dialog took: it is
// meant for the dialog, never as text, as the Windows boxes have it.
bool IsUnboundAccessKey(QKeyEvent* event) {
    const int key = event->key();
    const bool alnum =
        (key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z);
    if (event->modifiers() != Qt::AltModifier || !alnum) return false;
    event->ignore();
    return true;
}

// An edit box with the behaviour its styles ask for.
class DialogEdit : public QPlainTextEdit {
  public:
    DialogEdit(DWORD style, QWidget* parent)
        : QPlainTextEdit(parent), wantReturn_((style & ES_WANTRETURN) != 0) {
        setTabChangesFocus(true);
        setFrameShape((style & WS_BORDER) != 0 ? QFrame::StyledPanel : QFrame::NoFrame);
        setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                             : Qt::ScrollBarAlwaysOff);
        if ((style & ES_MULTILINE) == 0 || (style & ES_AUTOHSCROLL) != 0) {
            // Scrolls sideways as the caret moves past the edge.
            setLineWrapMode(QPlainTextEdit::NoWrap);
        } else {
            setLineWrapMode(QPlainTextEdit::WidgetWidth);
            setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        }
        document()->setDocumentMargin(1);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (IsUnboundAccessKey(event)) return;
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter) {
            // Without ES_WANTRETURN, Enter belongs to the dialog; Ctrl+Enter
            // still breaks the line.
            if (wantReturn_ || (event->modifiers() & Qt::ControlModifier) != 0) {
                insertPlainText(QStringLiteral("\n"));
                event->accept();
            } else {
                event->ignore();
            }
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

  private:
    bool wantReturn_;
};

// A box one line high that does not want Enter (no ES_WANTRETURN, no
// scroll bar): a single line to the eye and to screen readers. A line
// break pasted into it becomes the one space it is posted as, so the box
// shows what the page gets.
class DialogLineEdit : public QLineEdit {
  public:
    DialogLineEdit(DWORD style, QWidget* parent) : QLineEdit(parent) {
        setFrame((style & WS_BORDER) != 0);
        // Qt's default of 32767 characters would cut a long paste unseen.
        setMaxLength(std::numeric_limits<int>::max());
        connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
            static const QRegularExpression kBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
            if (!text.contains(kBreak)) return;
            const QString before = text.left(cursorPosition());
            QString spaced = text;
            spaced.replace(kBreak, QStringLiteral(" "));
            setText(spaced);
            setCursorPosition(QString(before).replace(kBreak, QStringLiteral(" ")).size());
        });
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!IsUnboundAccessKey(event)) QLineEdit::keyPressEvent(event);
    }
};

// Whether an edit box of `style` is a single line.
bool IsSingleLine(DWORD style) {
    return (style & (ES_WANTRETURN | WS_VSCROLL)) == 0;
}

DialogUnits DialogUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average over both alphabets, rounded to the nearest pixel.
    const int width = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
    return {width, metrics.height()};
}

// The font a template names; "MS Sans Serif" stands for the desktop's
// sans-serif face.
QFont DialogFont(const DialogTemplate& dialogTemplate) {
    const QString name = QString::fromLatin1(dialogTemplate.fontName);
    QFont font(name == QLatin1String("MS Sans Serif") ? QStringLiteral("Sans Serif") : name);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialogTemplate.pointSize);
    return font;
}

}  // namespace

QRect DialogUnits::ToPixels(int x, int y, int cx, int cy) const {
    return QRect(MulDiv(x, baseX, 4), MulDiv(y, baseY, 8), MulDiv(cx, baseX, 4),
                 MulDiv(cy, baseY, 8));
}

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, QWidget* owner, CWnd& target)
    : QDialog(owner), target_(target) {
    SetFrameFlags(dialogTemplate.style);
    AddControls(dialogTemplate, SetFrame(dialogTemplate, owner));
}

void DialogWindow::SetFrameFlags(DWORD style) {
    Qt::WindowFlags flags = Qt::CustomizeWindowHint;
    // A frame with a minimize box is a window of its own to the desktop,
    // not a transient dialog.
    flags |= (style & WS_MINIMIZEBOX) != 0 ? Qt::Window : Qt::Dialog;
    if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if ((style & WS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
    setWindowFlags(flags);
}

DialogUnits DialogWindow::SetFrame(const DialogTemplate& dialogTemplate, QWidget* owner) {
    setWindowTitle(FromTemplateText(dialogTemplate.caption));
    setFont(DialogFont(dialogTemplate));
    ApplyDialogColors(this);

    const DialogUnits units = DialogUnitsOf(font());
    const QRect frame =
        units.ToPixels(dialogTemplate.x, dialogTemplate.y, dialogTemplate.cx, dialogTemplate.cy);
    setFixedSize(frame.size());
    // The origin counts from the owner's client area, or from the screen.
    QPoint origin = frame.topLeft();
    if (owner != nullptr) {
        origin = owner->mapToGlobal(origin);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        origin += screen->geometry().topLeft();
    }
    move(origin);
    return units;
}

void DialogWindow::AddControls(const DialogTemplate& dialogTemplate, const DialogUnits& units) {
    // The static text in front of an edit box is its buddy, which a screen
    // reader reads as the box's name; an icon names nothing.
    QLabel* lastText = nullptr;
    for (std::size_t i = 0; i < dialogTemplate.itemCount; ++i) {
        const DialogItem& item = dialogTemplate.items[i];
        const bool icon =
            item.controlClass == ControlClass::Static && (item.style & SS_TYPEMASK) == SS_ICON;
        QWidget* control = MakeControl(item);
        if (item.controlClass == ControlClass::Static && !icon) {
            lastText = qobject_cast<QLabel*>(control);
        } else if (item.controlClass == ControlClass::Edit && lastText != nullptr) {
            lastText->setBuddy(control);
        }
        control->setObjectName(QString::number(item.id));
        const QRect rect = units.ToPixels(item.x, item.y, item.cx, item.cy);
        if (icon) {
            // An icon control takes the size of its icon.
            control->setGeometry(QRect(rect.topLeft(), control->sizeHint()));
        } else {
            control->setGeometry(rect);
        }
        control->setVisible((item.style & WS_VISIBLE) != 0);
        if ((item.style & WS_TABSTOP) != 0) {
            control->setFocusPolicy(Qt::StrongFocus);
            if (!tabStops_.isEmpty()) setTabOrder(tabStops_.last(), control);
            tabStops_.append(control);
        } else if (item.controlClass != ControlClass::Static) {
            control->setFocusPolicy(Qt::ClickFocus);
        }
    }
}

QWidget* DialogWindow::MakeControl(const DialogItem& item) {
    const QString text = FromTemplateText(item.text);
    QWidget* control = nullptr;
    switch (item.controlClass) {
        case ControlClass::Button: {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(false);
            button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
            const int id = item.id;
            connect(button, &QPushButton::clicked, this, [this, id] { Command(id); });
            control = button;
            break;
        }
        case ControlClass::Edit: {
            if (IsSingleLine(item.style)) {
                auto* line = new DialogLineEdit(item.style, this);
                line->setText(text);
                control = line;
            } else {
                auto* edit = new DialogEdit(item.style, this);
                edit->setPlainText(text);
                control = edit;
            }
            KeepDesktopColors(control);
            break;
        }
        case ControlClass::Static: {
            auto* staticText = new QLabel(this);
            staticText->setTextFormat(Qt::PlainText);
            if ((item.style & SS_TYPEMASK) == SS_ICON) {
                staticText->setPixmap(QPixmap(QStringLiteral(":/icon/") + text));
            } else {
                staticText->setText(text);
                staticText->setWordWrap(true);
                staticText->setAlignment(
                    ((item.style & SS_TYPEMASK) == SS_CENTER ? Qt::AlignHCenter : Qt::AlignLeft) |
                    Qt::AlignTop);
            }
            control = staticText;
            break;
        }
    }
    return control;
}

QWidget* DialogWindow::Control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void DialogWindow::Command(int id) {
    target_.OnCommand(id);
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            Command(IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // Enter presses the focused button, else the default button,
            // else sends IDOK.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
                return;
            }
            // Its own buttons only, not those of a box kept above it.
            for (QPushButton* button :
                 findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (button->isDefault() && button->isEnabled()) {
                    button->click();
                    return;
                }
            }
            Command(IDOK);
            return;
        }
        default:
            QWidget::keyPressEvent(event);
    }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // The close box asks the dialog; only EndDialog ends it.
    event->ignore();
    Command(IDCANCEL);
}

void DialogWindow::reject() {
    Command(IDCANCEL);
}
