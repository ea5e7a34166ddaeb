// The application object: grey dialogs, then the update form, then the end.
#pragma once

#include "platform/win_app.h"

class CUpdaterApp : public CWinApp {
  public:
    CUpdaterApp();
    ~CUpdaterApp() override;

    BOOL InitInstance() override;

  private:
    // Makes the site's folder the current directory, asking for it when the
    // current directory holds no options.hpx. FALSE when the user cancelled.
    BOOL ChooseSite();
};
