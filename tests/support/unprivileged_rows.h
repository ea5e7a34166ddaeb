// Sites that an unprivileged user may not update, for the tests that run
// the update as one: every site file may be read and written but one (or
// the site directory takes no new file), and the one box the run shows.
#pragma once

#include <string>
#include <vector>

#include "tests/support/error_table.h"

struct UnprivilegedRefusal {
    const char* name;
    const char* file;  // the file that gets `mode`; nullptr: the site directory does
    unsigned mode;
    std::string box;
};

inline std::vector<UnprivilegedRefusal> UnprivilegedRefusals() {
    return {
        {"OptionsUnreadable", "options.hpx", 0, boxes::kOptionsOpen},
        {"PrefixUnreadable", "prefix.hpx", 0, boxes::kPrefixOpen},
        {"PostfixUnreadable", "postfix.hpx", 0, boxes::kPostfixOpen},
        {"PageReadOnly", "news.html", 0444, boxes::PageOpen("news.html")},
        {"PostfixReadOnly", "postfix.hpx", 0444, boxes::kPostfixRefused},
        // The page could be written where it is, but the history never is:
        // refused before anything is written.
        {"DirectoryAdmitsNoNewFile", nullptr, 0555, boxes::kPostfixRefused},
    };
}
