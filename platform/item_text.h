// The tail of CWnd::GetDlgItemText that both window systems share.
#pragma once

#include <string_view>

// Copies `utf8` into `buffer`: at most `limit` - 1 bytes, cut before a
// character that would not fit whole, and NUL-terminated. Gives the number
// of bytes copied.
int CopyItemText(std::string_view utf8, char* buffer, int limit);
