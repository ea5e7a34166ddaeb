// What a site folder may reach. Its own files (options.hpx, prefix.hpx,
// postfix.hpx) count only where they resolve, links followed, to a regular
// file inside the folder; the page may lie elsewhere, since a web root often
// does, but there only a page's name in a folder of no other site, on a
// file system that holds files, where it looks like a page. These are the rules as plain
// functions over names and bytes; each file layer applies them to the
// descriptors it then reads or writes through. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// True when the resolved absolute `path` is `folder` itself or lies below it.
// Both are absolute and free of links, "." and ".."; `separator` is the
// system's ('/' or '\\'). Names are compared byte for byte.
bool IsWithinFolder(std::string_view folder, std::string_view path, char separator);

// True when a name on `path` begins with "." (".bashrc", ".ssh", ".config"):
// such files belong to the user's account, not to a web site. "/" and "\\"
// both separate names.
bool HasHiddenName(std::string_view path);

// Bytes read from the start of an existing page outside the site folder:
// room enough to find its first "<".
inline constexpr std::size_t kPageSniffLength = 4096;

// True when `length` bytes from the start of a non-empty file begin with
// "<" after a UTF-8 byte order mark and blanks: a page, not someone's
// thesis or script.
bool LooksLikePage(const char* head, std::size_t length);

// True when the file name `name` ends in ".html", ".htm", ".xhtml" or
// ".shtml", ASCII case ignored: the names a web root serves as pages and no
// system runs or reads as its own settings.
bool HasPageName(std::string_view name);

// True when `type`, the file system type that statfs gives, is one that
// holds people's files: a disk, memory or network file system. The kernel's
// own (proc, sysfs, debugfs, tracefs, cgroup, securityfs, pstore, configfs,
// bpf, efivarfs, ...) are interfaces, where a write is a command.
bool IsFileStoreType(std::uint32_t type);

// True when the UTF-8 file name `name` (valid UTF-8) holds a character that
// cannot be seen or that reorders what is seen: a C0 or C1 control, DEL, a
// bidirectional control, a zero-width or other invisible format character.
// A page of such a name would be a file the user cannot tell from another.
bool HoldsUnseenCharacter(std::string_view name);
