// What the Qt platform does before and while it makes the QApplication.
#pragma once

#include <memory>

class QApplication;

// With no session bus to be found, libdbus would start one of its own
// (dbus-launch writes ~/.dbus and leaves a daemon behind) the first time Qt
// looks for the bus. The program writes nothing, so it tells D-Bus for
// itself that there is none. A session with a bus is left alone.
void KeepToAbsentSessionBus();

// Makes the QApplication. When no Qt platform plugin can be loaded for the
// display, says so on one line of standard error and ends the program with
// exit code 1 instead of Qt's abort.
std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);
