// The boundary between the program's byte texts and the UTF-16 of the
// Windows API. The bytes are in the boundary's encoding (CurrentTextEncoding):
// the site's. The program converts itself, so the system's ANSI code page
// makes no difference.
#pragma once

#include <cstddef>
#include <string>

// UTF-16 of the NUL-terminated `text`: UTF-8 in a UTF-8 site, else
// Windows-1252 (the program's own texts are ASCII). A byte that is no
// character shows as U+FFFD.
std::wstring WideFromAnsi(const char* text);

// The bytes of `length` UTF-16 units, by the rules of EncodeBoxText
// (platform/box_text.h); half a surrogate pair counts as U+FFFD.
std::string AnsiFromWide(const wchar_t* text, std::size_t length, std::size_t maxBytes);
