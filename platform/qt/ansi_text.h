// The boundary between the program's byte texts and Qt's Unicode. The
// bytes are in the boundary's encoding (CurrentTextEncoding): the site's.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// The bytes of `text` in the boundary's encoding, by the rules of
// EncodeBoxText (platform/box_text.h): references for what the encoding
// lacks, CR LF for each line break, at most `maxBytes` bytes.
std::string UnicodeToAnsi(const QString& text, std::size_t maxBytes = kNoLimit);

// The characters of NUL-terminated `text`, for display: UTF-8 in a UTF-8
// site, else Windows-1252 (the program's own texts are ASCII). A byte that
// is no character shows as U+FFFD.
QString AnsiToUnicode(const char* text);
