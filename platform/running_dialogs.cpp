/*
 * Keeps the running dialogs in one shared vector, searched from its end.
 */
#include "platform/running_dialogs.h"

#include <algorithm>
#include <vector>

namespace {
std::vector<HWND> g_running;
}  // namespace

void PushRunningDialog(HWND dialog) {
    g_running.push_back(dialog);
}

void PopRunningDialog(HWND dialog) {
    const auto found = std::find(g_running.rbegin(), g_running.rend(), dialog);
    // base() lies one past the element found, hence next(): popping A from A, B, A erases the last
    // A.
    if (found != g_running.rend()) g_running.erase(std::next(found).base());
}

HWND InnermostRunningDialog() {
    for (auto it = g_running.rbegin(); it != g_running.rend(); ++it) {
        if (IsDialogShown(*it)) return *it;
    }
    return nullptr;
}
