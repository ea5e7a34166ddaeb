// The dialog colours of SetDialogBkColor on Windows: the answer to the
// WM_CTLCOLOR* messages of corvel's own dialogs; the system's boxes and
// the folder chooser keep the system's colours and theme.
#pragma once

#include "platform/win32/win32.h"

// For WM_CTLCOLORDLG, WM_CTLCOLORSTATIC and WM_CTLCOLORBTN: sets the text
// and background colours on `dc` and gives the background brush. Gives 0
// for every other message, and when no colours were chosen, so that the
// system's colours apply (edit boxes and scroll bars keep them always).
INT_PTR AnswerColorMessage(UINT message, HDC dc);

// Paints the push buttons of `dialog` in the dialog colours: a push button
// ignores WM_CTLCOLORBTN and would keep the system's button colour. Their
// behaviour stays the system's; only the picture is drawn here.
void PaintButtonsInDialogColors(HWND dialog);
