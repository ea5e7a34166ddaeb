#include "platform/win_app.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QProxyStyle>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "platform/qt/qt_message_box.h"
#include "platform/qt/qt_startup.h"
#include "res/version_info.h"

int CWinApp::Run() {
    PostQuitMessage(0);
    m_quitCode = QCoreApplication::exec();
    return ExitInstance();
}

void PostQuitMessage(int code) {
    // Queued, so that it ends the loop that is about to run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
}

namespace {

// Qt aborts with a core dump when it finds no display; say it plainly.
bool HaveDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// No desktop draws icons on the buttons of its boxes; Qt's own theme would
// put a green tick and a red cross on OK, Yes, No and Cancel.
class PlainButtonsStyle : public QProxyStyle {
  public:
    explicit PlainButtonsStyle(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

int RunApplication(const char* programName) {
    std::unique_ptr<QApplication> ownApplication;
    if (QApplication::instance() == nullptr) {
        if (!HaveDisplay()) {
            std::fprintf(stderr,
                         "corvel: there is no display to show the form on "
                         "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n");
            return 1;
        }
        // Qt reads options such as -platform from the command line; it gets
        // the program name only.
        static int argc = 1;
        static char name[256];
        std::snprintf(name, sizeof name, "%s", programName != nullptr ? programName : "corvel");
        static char* argv[] = {name, nullptr};
        KeepToAbsentSessionBus();
        ownApplication = MakeApplication(argc, argv);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationVersion(QString::fromLatin1(kProductVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvel"));
    // Every window carries the program's icon (the X server's _NET_WM_ICON),
    // so that the taskbar shows corvel's rather than a generic one.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icon/window/%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
    // The dialog colours must hold under any desktop theme; Fusion draws
    // with the palette it is given.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(new PlainButtonsStyle(style));
    }
    const MessageBoxPresenter previous = SetMessageBoxPresenter(&QtMessageBoxPresenter);

    const int code = RunApplicationObject();
    SetMessageBoxPresenter(previous);
    return code;
}
