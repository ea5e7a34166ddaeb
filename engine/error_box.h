// The engine's error box: no owner window, caption "Error!", stop icon and
// one OK button. Before the box waits for the user, the run lets go of what
// it holds (see run_files.h), so that nothing waits on a person.
#pragma once

#include <cstddef>

void ShowErrorBox(const char* text);

// Shows `format` with its one "%s" replaced by `length` bytes of `value`.
void ShowErrorBox(const char* format, const char* value, std::size_t length);
