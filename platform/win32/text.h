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

// The bytes of `length` UTF-16 units in the boundary's encoding. A character
// that the encoding lacks becomes a numeric character reference ("&#8364;"
// style), as browsers send it from a legacy-encoded form; a CR LF pair stays one break,
// and a lone LF or a Unicode line or paragraph separator becomes CR LF. At
// most `maxBytes` bytes are given; a cut never splits a reference, though it
// may fall between the CR and the LF of a break, as in any edit box.
std::string AnsiFromWide(const wchar_t* text, std::size_t length, std::size_t maxBytes);
