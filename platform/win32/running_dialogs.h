// The dialogs whose modal loops are running on Windows, innermost last: a
// box without owner is kept above the innermost one, as on the desktop the
// Qt backend runs on.
#pragma once

#include "platform/win32/win32.h"

void PushRunningDialog(HWND dialog);
void PopRunningDialog(HWND dialog);
// The innermost running dialog that is still a window, or nullptr.
HWND InnermostRunningDialog();
