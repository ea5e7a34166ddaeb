#include "platform/qt/qt_startup.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool IsSocket(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Qt's messages while the QApplication is made, held back: they are shown
// as they came when it succeeds, and replaced by one line when it fails.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};
QList<HeldMessage>* g_held = nullptr;
QtMessageHandler g_previous = nullptr;

// Puts the previous handler back and hands it what was held.
void ShowHeld() {
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& message : std::as_const(*g_held)) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        qt_message_output(message.type, context, message.text);
    }
    g_held->clear();
}

// The socket that WAYLAND_DISPLAY names, as Wayland clients find it.
std::string WaylandSocket() {
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    if (name.front() == '/') return name;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime != nullptr ? runtime : "") + "/" + name;
}

// True when something accepts connections on the Unix socket `path`.
bool Listening(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Why Wayland cannot be used: Qt's fatal message lists the plugins it has,
// and with the plugin there the compositor's socket tells the rest.
std::string WaylandReason(const QString& text) {
    const qsizetype listed = text.indexOf(QLatin1String("platform plugins are:"));
    // "... platform plugins are: wayland-egl, minimal, ..., wayland."
    QString list = text.mid(listed + 21).trimmed();
    if (list.endsWith(u'.')) list.chop(1);
    bool plugin = false;
    for (const QString& name : list.split(u',')) plugin = plugin || name.trimmed() == "wayland";
    if (listed >= 0 && !plugin) return " (the Wayland plugin is missing: install qt6-wayland)";
    const std::string socket = WaylandSocket();
    if (!Listening(socket)) {
        return " (no Wayland compositor is listening at WAYLAND_DISPLAY, " + socket + ")";
    }
    return "";
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        // Qt found no platform plugin that works here; it would abort.
        const bool onlyWayland = IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY");
        const std::string reason = onlyWayland ? WaylandReason(text) : "";
        std::fprintf(stderr, "corvel: no Qt platform plugin could be loaded for this display%s.\n",
                     reason.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        // Any other fatal error: what came before it, then Qt's own way.
        ShowHeld();
        qt_message_output(type, context, text);
        return;
    }
    g_held->append({type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

void KeepToAbsentSessionBus() {
    if (IsSet("DBUS_SESSION_BUS_ADDRESS")) return;
    // Where a user session keeps its bus when it does not name it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (IsSet("XDG_RUNTIME_DIR") && IsSocket(std::string(runtime) + "/bus")) return;
    // An address of no known kind: libdbus reports that there is no bus,
    // and Qt goes on without one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    QList<HeldMessage> held;
    g_held = &held;
    g_previous = qInstallMessageHandler(&HoldMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    ShowHeld();
    g_held = nullptr;
    return application;
}
