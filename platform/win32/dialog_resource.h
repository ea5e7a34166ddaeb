// A DLGTEMPLATE in memory, built from a dialog template of res/: the same
// styles, dialog units, ids and texts as a resource compiler would write.
#pragma once

#include <vector>

#include "platform/win32/win32.h"

// The template's words, DWORD-aligned from their start, for
// DialogBoxIndirectParamW. Texts are converted from Windows-1252; an
// SS_ICON static names its icon resource by number.
std::vector<WORD> BuildDialogResource(const DialogTemplate& dialogTemplate);
