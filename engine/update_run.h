// The update run: rebuilds the page file as the prefix file, the new entry
// and the postfix file, and puts the new entry on top of the postfix file.
//
// Nothing visible changes until both new files are complete on disk; then
// the postfix file is replaced first and the page second, so the page never
// shows an entry that the history lacks. A failed run leaves both files as
// they were (a failure between the two replacements leaves a page that the
// next update rebuilds). A failed run lets go of everything it holds and
// gives its failure in the result; the caller shows its one error box
// (ShowRunError) once the run holds nothing. The run is not reentrant.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/error_box.h"
#include "engine/site_files.h"
#include "engine/site_folder.h"
#include "engine/text_encoding.h"

// What the user typed, as the window system gives it: UTF-8, line breaks as
// the box has them. The run encodes it in the site's encoding and posts it
// whole or not at all.
struct Entry {
    std::string_view headline;
    std::string_view text;
};

// The most of each that the page takes, in bytes of the site's encoding.
inline constexpr std::size_t kHeadlineBytes = 254;
inline constexpr std::size_t kTextBytes = 4095;

// How many characters of each box do not fit the page, as a person counts
// them (a line break in the headline is the space it becomes).
struct EntryOverflow {
    std::size_t headline = 0;
    std::size_t text = 0;
};

// What a run did.
struct UpdateResult {
    RunError error;  // the run failed: the box ShowRunError shows
    // The entry is longer than the page takes (by `overflow`) and was
    // refused before anything was written. No failure and no box of the
    // run's: the form says which box is too long.
    bool tooLong = false;
    EntryOverflow overflow;
    // The entry is in postfix.hpx, also when the run then failed because the
    // page could not follow: the entry is saved, the next update rebuilds
    // the page with it, and posting it again would show it twice.
    bool entryInHistory = false;
    // What the box of `error` needs: the site's encoding, which its text is
    // in, and the page path as options.hpx gives it, valid until the next
    // run.
    PageEncoding encoding = PageEncoding::Windows1252;
    std::string_view pagePath;

    // Both files hold the entry.
    bool Posted() const { return !error && !tooLong; }
};

// One update of the site in `site`, whose files are all opened relative to
// it.
UpdateResult RunUpdate(const SiteFolder& site, const Entry& entry);

// Shows the box of a failed run through the presenter (error_box.h) and
// waits until it is dismissed; nothing for any other run.
void ShowRunError(const UpdateResult& result);
