// CWinApp: the program's one application object, and the entry routine
// that runs it.
#pragma once

#include "platform/windows_types.h"

class CWinApp {
  public:
    // Registers the object as the program's application object.
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    // The message loop. The program has no main window (its dialogs run
    // their own loops in InitInstance), so it posts the quit message with
    // code 0 at once and ends without showing anything. Gives what
    // ExitInstance gives.
    virtual int Run();
    // Saves nothing; gives the quit code.
    virtual int ExitInstance();

    // The colours of every dialog and message box from now on: surface,
    // static texts and buttons in `background` with `text`; edit boxes keep
    // the desktop's colours.
    void SetDialogBkColor(COLORREF background = RGB(192, 192, 192), COLORREF text = RGB(0, 0, 0));

  private:
    int m_quitCode = 0;
};

// The application object, or nullptr before one is constructed.
CWinApp* GetApp();

#ifndef _WIN32
// Asks the running message loop to end with `code`. On Windows it is the
// system's own.
void PostQuitMessage(int code);
#endif

// The entry routine: sets up the window system (Qt is handed only
// `programName`, so no argument can reach it), then runs the application
// object: InitInstance, then Run, or ExitInstance alone when initialisation
// fails. Gives the program's exit code, or 1 without a display. Under Qt it
// uses the running QApplication if there is one.
int RunApplication(const char* programName);

// The part of the entry routine after the window system is set up:
// InitApplication and InitInstance, then Run, or ExitInstance alone when
// they fail. Gives the exit code (0 without an application object).
int RunApplicationObject();
