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
    using namespace boxes;
    return {
        {"OptionsUnreadable", "options.hpx", 0, Why(kOptionsOpen, kMayNotRead)},
        {"PrefixUnreadable", "prefix.hpx", 0, Why(kPrefixOpen, kMayNotRead)},
        {"PostfixUnreadable", "postfix.hpx", 0, Why(kPostfixOpen, kMayNotRead)},
        {"PageReadOnly", "news.html", 0444, Why(PageOpen("news.html"), kMayNotWrite)},
        {"PostfixReadOnly", "postfix.hpx", 0444, Why(kPostfixRefused, kMayNotWrite)},
        // The page could be written where it is, but the history never is:
        // refused before anything is written.
        {"DirectoryAdmitsNoNewFile", nullptr, 0555, Why(kPostfixRefused, kMayNotWrite)},
    };
}
