// A starter site for a user who has none yet: the four files of a UTF-8
// site with an empty history, written only when the user asks for one.
#pragma once

#include <filesystem>

enum class NewSite {
    Made,
    NameTaken,  // one of the names exists; nothing was written
    Failed,     // a file could not be written; nothing is left of the new site
};

struct NewSiteOutcome {
    NewSite result;
    const char* name;  // the file that was in the way or failed; null when made
    int error;         // errno of the failure; 0 when made
};

// Writes options.hpx, prefix.hpx, postfix.hpx and the page news.html into
// `folder`. Never replaces a file: when any of the four names exists,
// nothing is written.
NewSiteOutcome MakeNewSite(const std::filesystem::path& folder);
