// CWnd: a window as the dialogs see it. The window system stays behind the
// handle.
#pragma once

#include <string>

#include "platform/command_table.h"
#include "platform/windows_types.h"

class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }

    // A message box owned by this window: the window takes no input until
    // the box is answered. Gives IDOK, IDYES or IDNO.
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

    // Copies the text of child control `id` into `buffer` as UTF-8, line
    // breaks as the control holds them, cut before a character that would
    // not fit in `limit` - 1 bytes and NUL-terminated. Gives the number of
    // bytes copied (0 when there is no such control).
    int GetDlgItemText(int id, char* buffer, int limit) const;
    // The whole text of child control `id` as UTF-8, however long; empty
    // when there is no such control.
    std::string GetDlgItemText(int id) const;

    // Brings this window, when it is up, to the front and gives it the focus.
    void BringToFront();

    // Runs the handler for command `id`, most derived table first. Gives
    // FALSE when no table has an entry for it.
    virtual BOOL OnCommand(int id);

  protected:
    virtual const CommandTable* GetCommandTable() const;

    HWND m_hWnd = nullptr;

    // The last base table: handles nothing.
    static const CommandTable kCommandTable;
};
