// Times a program's start-up to its first window:
//   corvel_window_wait TITLE TIMEOUT_SECONDS PROGRAM [ARGUMENTS...]
// starts PROGRAM, waits until a top-level window titled TITLE is mapped,
// prints the milliseconds from the start to that moment and ends the
// program. The watch on the root window is in place before the program
// starts, so no window can slip by. Exit 1 on a timeout.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Reads the monotonic clock, so that a change of the system time during the wait can't distort the
// result.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Compares the whole title, byte for byte, first with WM_NAME and, if that is absent or different,
// with _NET_WM_NAME read as UTF-8.
bool HasTitle(Display* display, Window window, const char* title) {
    bool found = false;
    XTextProperty text;
    if (XGetWMName(display, window, &text) && text.value) {
        found = std::strcmp(reinterpret_cast<const char*>(text.value), title) == 0;
        XFree(text.value);
    }
    if (found) return true;
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    // The length counts 32-bit units, so 1024 reads at most 4096 bytes of the title.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &value) == Success &&
        value) {
        found = std::string(reinterpret_cast<char*>(value), count) == title;
        XFree(value);
    }
    return found;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: corvel_window_wait TITLE TIMEOUT PROGRAM [ARGS...]\n");
        return 2;
    }
    const char* title = argv[1];
    const double timeout = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "corvel_window_wait: no display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    // XSelectInput only queues its request; the round trip makes the server act on it before the
    // fork.
    XSync(display, False);

    // Taken before the fork, so the figure includes process creation and exec.
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        // Reached only if execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // Both the loop's condition and the exit code: it stays 1 until the title is found.
    int result = 1;
    const int connection = ConnectionNumber(display);
    while (result == 1) {
        // Empties Xlib's own queue before select, which sees only the socket and would sleep on
        // events already read from it. XPending also sends the queued requests.
        while (result == 1 && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            if (event.type == MapNotify) {
                window = event.xmap.window;
                // A title set after the mapping still counts.
                XSelectInput(display, window, PropertyChangeMask);
            } else if (event.type == PropertyNotify) {
                window = event.xproperty.window;
            }
            // Checked after the property watch is requested, so a title set between the two still
            // brings an event.
            if (window && HasTitle(display, window, title)) {
                std::printf("%.1f\n", (Now() - start) * 1000.0);
                result = 0;
            }
        }
        if (result == 0) break;
        const double left = timeout - (Now() - start);
        if (left <= 0) break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(connection, &fds);
        // Splits the rest into whole seconds and microseconds: 2.75 becomes 2 and 750000.
        timeval tv{static_cast<time_t>(left),
                   static_cast<suseconds_t>((left - static_cast<long>(left)) * 1e6)};
        select(connection + 1, &fds, nullptr, nullptr, &tv);
        int status;
        // WNOHANG gives 0 while the program runs. A match means it has been reaped, so this path
        // returns without signalling its pid.
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "corvel_window_wait: %s ended without the window\n", argv[3]);
            XCloseDisplay(display);
            return 1;
        }
    }
    if (result != 0) std::fprintf(stderr, "corvel_window_wait: no window \"%s\"\n", title);
    kill(child, SIGTERM);
    // Blocks until the program has really ended, so none is left running into a next measurement.
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return result;
}
