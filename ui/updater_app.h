// The application object: grey dialogs, then the update form, then the end.
#pragma once

#include "engine/site_folder.h"
#include "platform/win_app.h"

class CUpdaterApp : public CWinApp {
  public:
    CUpdaterApp();
    ~CUpdaterApp() override;

    BOOL InitInstance() override;

  private:
    // Opens the site's folder, asking for it when the current directory
    // holds no options.hpx. FALSE when the user cancelled.
    BOOL ChooseSite();

    SiteFolder site_;  // the site every update of this session is for
};
