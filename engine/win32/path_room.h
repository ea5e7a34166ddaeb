// Room for the UTF-16 paths that one look at a file takes on Windows: a
// path there may be 32,767 units long, too much for the stack of every
// caller, so whoever looks (a replacement, a reader) owns one of these.
#pragma once

inline constexpr unsigned long kWidePathSize = 32768;

struct FileNameRoom {
    wchar_t wide[kWidePathSize];    // a UTF-8 name as UTF-16
    wchar_t path[kWidePathSize];    // a file's full or resolved path
    wchar_t site[kWidePathSize];    // the site folder, resolved
    wchar_t folder[kWidePathSize];  // a folder on the way, or a file in it
    char utf8[3 * kWidePathSize];   // a resolved path as UTF-8
    // A handle's name as the system's object manager gives it (a
    // UNICODE_STRING and its units).
    alignas(8) unsigned char objectName[16 + kWidePathSize * sizeof(wchar_t)];
};
