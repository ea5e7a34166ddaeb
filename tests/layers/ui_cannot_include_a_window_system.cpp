// Must not build: the user interface includes the platform's interface,
// never one window system's headers.
#include "platform/dialog.h"
#include "platform/qt/qt_text.h"
