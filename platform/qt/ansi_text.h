// The boundary between the program's Windows-1252 texts and Qt's Unicode.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Windows-1252 bytes of `text`. A character that Windows-1252 lacks becomes
// a numeric character reference ("&#8364;" style), as browsers send it from
// a legacy-encoded form; each line break becomes CR LF. At most `maxBytes`
// bytes are given, and a cut never splits a reference.
std::string UnicodeToAnsi(const QString& text, std::size_t maxBytes = kNoLimit);

// The characters of NUL-terminated Windows-1252 `text`, for display; a
// byte with no character in Windows-1252 shows as U+FFFD.
QString AnsiToUnicode(const char* text);
