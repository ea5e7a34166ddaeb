/*
 * Plain comparisons of names and leading bytes; the functions neither call one another nor keep
 * state.
 */
#include "engine/site_reach.h"

#include <cstring>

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
