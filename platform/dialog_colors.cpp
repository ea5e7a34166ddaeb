/*
 * Keeps one program-wide colour pair, whose flag stays false until SetDialogColors is called.
 */
#include "platform/dialog_colors.h"

namespace {
DialogColors g_colors{false, 0, 0};
}  // namespace

DialogColors GetDialogColors() {
    return g_colors;
}

void SetDialogColors(COLORREF background, COLORREF text) {
    g_colors = {true, background, text};
}
