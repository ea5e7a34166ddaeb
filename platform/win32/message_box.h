// The message box presenter of the Windows platform, installed at start-up.
#pragma once

#include "platform/message_box.h"
#include "platform/win32/win32.h"

// Shows the box with MessageBoxW and waits for the answer. An owned box
// disables its owner; a box without owner leaves every window enabled. The
// box is drawn in the dialog colours and opens centred over its owner.
int Win32MessageBoxPresenter(const MessageBoxRequest& request);

// Moves an owned window centred over its owner, inside the owner's monitor.
void CentreOnOwner(HWND dialog);
