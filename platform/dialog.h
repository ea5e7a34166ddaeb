// CDialog: a modal dialog built from a dialog template in res/.
#pragma once

#include "platform/command_table.h"
#include "platform/wnd.h"

class CDialog : public CWnd {
  public:
    // The dialog's result when it cannot be created.
    static constexpr int kCreateFailed = -1;

    CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override = default;

    // Builds the window from the template, shows it and runs it until
    // EndDialog; gives the EndDialog result, or kCreateFailed. A dialog
    // with a parent disables the parent's window while it runs; one
    // without leaves every other window enabled.
    virtual int DoModal();

    // Ends the dialog with `result`. Only the first call counts; later ones
    // (say, from a handler that was still running) change nothing.
    void EndDialog(int result);

  protected:
    // Called after the controls exist, before the dialog is shown. TRUE
    // lets the platform give the focus to the first WS_TABSTOP control.
    virtual BOOL OnInitDialog();
    // Ends with IDOK.
    virtual void OnOK();
    // Ends with IDCANCEL.
    virtual void OnCancel();

    // Moves the keyboard focus to control `id`.
    void GotoDlgCtrl(int id);

    const CommandTable* GetCommandTable() const override;

    // IDOK runs OnOK, IDCANCEL OnCancel; derived tables come first.
    static const CommandTable kCommandTable;

  private:
    // The window system's side of a running dialog (platform/dialog_host.h).
    friend class DialogHost;

    UINT m_templateId;
    CWnd* m_pParentWnd;
    int m_result = kCreateFailed;
    bool m_ended = false;

    static const Command<CDialog> kCommands[];
};
