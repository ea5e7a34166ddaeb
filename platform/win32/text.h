// The program's texts and the UTF-16 of the Windows API. Texts that cross
// the platform are UTF-8; the dialog templates are the Windows-1252 they
// were written in, whatever the site. The program converts itself, so the
// system's ANSI code page makes no difference.
#pragma once

#include <cstddef>
#include <string>

// UTF-16 of the NUL-terminated UTF-8 `text`; a stray byte shows as U+FFFD.
std::wstring WideFromUtf8(const char* text);

// UTF-16 of the NUL-terminated Windows-1252 `text` of a dialog template.
std::wstring WideFromTemplateText(const char* text);

// UTF-8 of `length` UTF-16 units; half a surrogate pair counts as U+FFFD.
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
