// The dialogs whose modal loops are running, innermost last, on either
// window system: a box without owner is kept above the innermost one.
#pragma once

#include "platform/windows_types.h"

// Each modal loop pushes its dialog before it runs and pops it after, so
// that no window that is gone stays on the stack.
void PushRunningDialog(HWND dialog);
void PopRunningDialog(HWND dialog);

// The innermost running dialog that is still shown, or nullptr.
HWND InnermostRunningDialog();

// In each backend: whether the running `dialog` is a window on the screen.
bool IsDialogShown(HWND dialog);
