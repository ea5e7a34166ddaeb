// The site's own encoding, found as a browser finds its page's: a byte
// order mark, else a <meta> declaration among the first 1024 bytes of
// "prefix.hpx", else Windows-1252. What the user types, the options' line
// feed marker and the page path all follow it. The run reads it once, under
// the site lock, and hands it on: nothing here remembers an encoding.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/text_encoding.h"

inline constexpr std::size_t kPrescanLength = 1024;

// The line feed marker of the options' fragments outside UTF-8 sites: the
// cent sign of Windows-1252.
inline constexpr unsigned char kLineFeedMarker = 0xA2;

// The encoding that `length` bytes at the start of a page declare: the byte
// order mark, else the browsers' prescan of the first kPrescanLength bytes
// for <meta charset> and <meta http-equiv="Content-Type" content>.
PageEncoding PrescanEncoding(const char* bytes, std::size_t length);

// The prescan of the open file `fd` from its start up to its first Ctrl-Z,
// which ends what reaches the page, into `*encoding`; the file's position
// does not move. Gives 0, or 1 (errno set) when the start could not be
// read: a start half read could declare another encoding than the file's.
int PrescanFile(int fd, PageEncoding* encoding);

// The kind of encoding that `label` names, as browsers match it: blanks
// around it and ASCII case do not count. False for a label they do not know.
bool EncodingOfLabel(std::string_view label, PageEncoding* encoding);

// Replaces every line feed marker in `length` bytes by a line feed and
// gives the new length: the character U+00A2 (C2 A2) in a UTF-8 site,
// where a lone 0xA2 is part of some other character; in a Windows-1252 or
// other site the byte 0xA2, and C2 A2 as well, the marker of an
// options.hpx that a UTF-8 editor saved.
std::size_t ReplaceLineFeedMarkers(char* bytes, std::size_t length, PageEncoding encoding);

// The page path as a file name (this system's file names are UTF-8): in a
// UTF-8 site the path's own bytes, which must be valid UTF-8; elsewhere the
// path converted from Windows-1252. Gives 0 and sets `*nameLength`, or 1 when
// the path has no such name or it does not fit `nameSize` (NUL included).
int PageFileName(const char* path, std::size_t length, PageEncoding encoding, char* name,
                 std::size_t nameSize, std::size_t* nameLength);
