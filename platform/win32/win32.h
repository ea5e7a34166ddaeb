// Where the shared platform headers meet <windows.h>. They come first, so
// that the SDK's macros cannot rewrite them; then the SDK's macros that
// share a name with the platform's own functions are taken back, and the
// platform's ::MessageBox and CWnd::GetDlgItemText keep their names.
#pragma once

#include "platform/dialog_template.h"
#include "platform/message_box.h"
#include "platform/windows_types.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef MessageBox
#undef GetDlgItemText
