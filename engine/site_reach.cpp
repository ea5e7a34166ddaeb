#include "engine/site_reach.h"

#include <cstring>
#include <initializer_list>

#include "engine/text_encoding.h"

bool IsWithinFolder(std::string_view folder, std::string_view path, char separator) {
    // A root folder ("/", "C:\") ends in its separator already.
    while (folder.size() > 1 && folder.back() == separator) folder.remove_suffix(1);
    if (path.substr(0, folder.size()) != folder) return false;
    if (path.size() == folder.size()) return true;
    // "/srv/site2" begins with "/srv/site" yet lies outside it, so a separator must follow. The
    // root "/" kept its own.
    return folder.back() == separator || path[folder.size()] == separator;
}

bool HasHiddenName(std::string_view path) {
    bool nameStart = true;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            nameStart = true;
            continue;
        }
        if (nameStart && c == '.') return true;
        nameStart = false;
    }
    return false;
}

bool LooksLikePage(const char* head, std::size_t length) {
    std::size_t at = 0;
    // strchr also matches the terminating NUL, so a zero byte needs its own test below.
    if (length >= 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) at = 3;
    while (at < length && std::strchr(" \t\r\n\f\v", head[at]) != nullptr && head[at] != '\0') ++at;
    return at < length && head[at] == '<';
}

bool HasPageName(std::string_view name) {
    for (const std::string_view extension : {".html", ".htm", ".xhtml", ".shtml"}) {
        if (name.size() <= extension.size()) continue;
        const std::string_view end = name.substr(name.size() - extension.size());
        bool same = true;
        for (std::size_t i = 0; i < end.size() && same; ++i) {
            const char c =
                end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
            same = c == extension[i];
        }
        if (same) return true;
    }
    return false;
}

bool IsFileStoreType(std::uint32_t type) {
    static constexpr std::uint32_t kFileStores[] = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0xF2F52010,  // f2fs
        0x3153464A,  // jfs
        0x52654973,  // reiserfs
        0x3434,      // nilfs2
        0xCA451A4E,  // bcachefs
        0x2FC12FC1,  // zfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0x4D44,      // vfat, msdos
        0x2011BAB0,  // exfat
        0x7366746E,  // ntfs3
        0x5346544E,  // ntfs
        0x4244,      // hfs
        0x482B,      // hfsplus
        0x15013346,  // udf
        0x6969,      // nfs
        0x517B,      // smb
        0xFF534D42,  // cifs
        0xFE534D42,  // smb2
        0x01021997,  // 9p (virtual machines, WSL)
        0x00C36400,  // ceph
        0x5346414F,  // afs
        0x6B414653,  // kafs
        0x7461636F,  // ocfs2
        0x01161970,  // gfs2
        0x65735546,  // fuse (sshfs, ntfs-3g, a desktop's network folders)
        0x794C7630,  // overlay
        0xF15F,      // ecryptfs
    };
    for (const std::uint32_t store : kFileStores) {
        if (type == store) return true;
    }
    return false;
}

bool HoldsUnseenCharacter(std::string_view name) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range kUnseen[] = {
        {0x00, 0x1F},       // C0 controls
        {0x7F, 0x9F},       // DEL and C1 controls
        {0xAD, 0xAD},       // soft hyphen
        {0x061C, 0x061C},   // Arabic letter mark
        {0x180E, 0x180E},   // Mongolian vowel separator
        {0x200B, 0x200F},   // zero-width characters, directional marks
        {0x202A, 0x202E},   // directional embeddings and overrides
        {0x2060, 0x2064},   // word joiner, invisible operators
        {0x2066, 0x206F},   // directional isolates, deprecated format characters
        {0xFEFF, 0xFEFF},   // zero-width no-break space
        {0xE0000, 0xE007F}  // tags
    };
    for (std::size_t at = 0; at < name.size();) {
        const char32_t c = NextCodePoint(name, &at);
        for (const Range& range : kUnseen) {
            if (c >= range.first && c <= range.last) return true;
        }
    }
    return false;
}
