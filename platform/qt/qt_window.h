// Helpers shared by the Qt side of the platform.
#pragma once

#include <QWidget>

#include "platform/windows_types.h"

inline HWND HwndFromWidget(QWidget* widget) {
    return reinterpret_cast<HWND>(widget);
}
inline QWidget* WidgetFromHwnd(HWND hwnd) {
    return reinterpret_cast<QWidget*>(hwnd);
}

// Gives `window` the dialog colours, if SetDialogBkColor chose any. Edit
// boxes inside it keep the desktop's colours.
void ApplyDialogColors(QWidget* window);

// Gives `control` the desktop's colours, whatever its window's are.
void KeepDesktopColors(QWidget* control);

// Shows `dialog` and runs a local event loop until it has finished. With an
// owner the dialog is modal to that window only; without, it blocks no
// window, which is how a box without owner behaves, but it is kept above
// the innermost dialog that is running and opens centred over it.
class QDialog;
void RunModalLoop(QDialog* dialog, QWidget* owner);
