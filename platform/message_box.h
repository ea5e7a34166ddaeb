// Message boxes, as the engine and the dialogs ask for them.
//
// This header is free of Qt so that the engine can report errors without
// linking a GUI. The box that is really shown comes from whoever installed a
// presenter: the Qt layer at start-up, or a test that records the request and
// answers it. Without a presenter a box answers at once with its default
// button and the request is written to standard error.
#pragma once

#include "platform/windows_types.h"

// Texts are NUL-terminated UTF-8; the presenter converts them for display.
struct MessageBoxRequest {
    HWND owner;  // nullptr: no owner, the caller's windows stay enabled
    const char* text;
    const char* caption;
    UINT type;  // MB_* buttons, icon and default button
};

using MessageBoxPresenter = int (*)(const MessageBoxRequest& request);

// Installs the presenter and returns the previous one (nullptr for none).
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Shows a box and waits for the answer: IDOK, IDYES or IDNO.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);

// The answer a box gives when nobody can answer it: its default button.
int DefaultAnswer(UINT type);
