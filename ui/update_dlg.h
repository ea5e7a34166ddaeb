// The update form: a headline, a news text, and Update, Cancel and About.
#pragma once

#include "engine/site_folder.h"
#include "platform/dialog.h"

class CUpdateDlg : public CDialog {
  public:
    // Each Update updates the site in `site`, which outlives the form.
    CUpdateDlg(CWnd* parent, const SiteFolder& site);
    ~CUpdateDlg() override;

  protected:
    const CommandTable* GetCommandTable() const override;
    void OnCancel() override;

  private:
    void OnUpdateButton();
    void OnAboutButton();
    void OnHeadlineEnter();

    const SiteFolder& site_;

    static const Command<CUpdateDlg> kCommands[];
    static const CommandTable kCommandTable;
};

// Shows the engine's error boxes on screen, as message boxes without an
// owner: the program does this once at its start.
void ShowEngineErrorsOnScreen();
