// The dialog colours that CWinApp::SetDialogBkColor chose, for the parts of
// the platform that draw dialogs and message boxes.
#pragma once

#include "platform/windows_types.h"

struct DialogColors {
    bool set;
    COLORREF background;
    COLORREF text;
};

DialogColors GetDialogColors();
void SetDialogColors(COLORREF background, COLORREF text);
