// The program's one application object.
#include "ui/updater_app.h"

CUpdaterApp theApp;
