// What each window system does for a running CDialog. The dialog's modal
// state (its result, whether it has ended) is kept the same way on both, in
// platform/dialog.cpp; a backend builds the window, runs its loop and ends
// it.
#pragma once

#include "platform/dialog.h"
#include "platform/dialog_template.h"

class DialogHost {
  public:
    // In each backend. Builds the window of `dialogTemplate` for `dialog`,
    // owned by `owner` (nullptr for none), calls Started once its controls
    // exist, and runs it until EndWindow; calls Stopped when the window is
    // gone. False when the window could not be made.
    static bool Run(CDialog& dialog, const DialogTemplate& dialogTemplate, HWND owner);
    // In each backend: ends the loop of the running `window` with `result`.
    static void EndWindow(HWND window, int result);

    // Shared. The window exists with its controls: it becomes the dialog's,
    // and OnInitDialog runs. Gives its answer (TRUE: the first tab stop
    // gets the focus).
    static BOOL Started(CDialog& dialog, HWND window);
    // Shared: whether EndDialog was called, and with what.
    static bool Ended(const CDialog& dialog) { return dialog.m_ended; }
    static int Result(const CDialog& dialog) { return dialog.m_result; }
    // Shared: the window is gone.
    static void Stopped(CDialog& dialog) { dialog.m_hWnd = nullptr; }
};
