// The About box: icon, title and the maker's lines, and OK.
#pragma once

#include "platform/dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
    ~CAboutDlg() override;

  protected:
    const CommandTable* GetCommandTable() const override;

  private:
    static const CommandTable kCommandTable;
};
