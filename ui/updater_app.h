// The application object: grey dialogs, then the update form, then the end.
#pragma once

#include "platform/win_app.h"

class CUpdaterApp : public CWinApp {
  public:
    CUpdaterApp();
    ~CUpdaterApp() override;

    BOOL InitInstance() override;
};
