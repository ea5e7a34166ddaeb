// The dialog colours of SetDialogBkColor on Windows: the answer to the
// WM_CTLCOLOR* messages of corvel's own dialogs and the pictures of their
// push buttons; the system's boxes and the folder chooser keep the
// system's colours and theme. With High Contrast on, no colours are chosen
// here at all.
#pragma once

#include "platform/win32/win32.h"

// For WM_CTLCOLORDLG, WM_CTLCOLORSTATIC and WM_CTLCOLORBTN: sets the text
// and background colours on `dc` and gives the background brush. Gives 0
// for every other message, and when no colours were chosen or High
// Contrast is on, so that the system's colours apply (edit boxes and
// scroll bars keep them always).
INT_PTR AnswerColorMessage(UINT message, HDC dc);

// Makes the push buttons of `dialog` owner-drawn, so that they are painted
// once, in WM_DRAWITEM, in the dialog colours: a push button ignores
// WM_CTLCOLORBTN and would keep the system's button colour. They keep
// the default-button protocol of the dialog manager (Enter, the default
// frame). Nothing changes when no colours were chosen.
void PaintButtonsInDialogColors(HWND dialog);

// For WM_DRAWITEM: draws one of those buttons. False for any other item.
bool DrawDialogButton(const DRAWITEMSTRUCT& item);

// For WM_SETTINGCHANGE and WM_SYSCOLORCHANGE: reads High Contrast again and
// repaints `dialog` when it changed.
void OnSystemColorsChanged(HWND dialog);

// Whether High Contrast is on; the system's answer unless a test put its
// own query in place. Gives the previous query.
using HighContrastQuery = bool (*)();
HighContrastQuery SetHighContrastQuery(HighContrastQuery query);
