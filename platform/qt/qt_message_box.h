// The message box presenter of the Qt platform, installed at start-up.
#pragma once

#include "platform/message_box.h"

// Shows the box and waits for the answer. An owned box is modal to its
// owner; a box without owner leaves every window enabled. On a Yes/No box,
// Esc and the close box answer No.
int QtMessageBoxPresenter(const MessageBoxRequest& request);
