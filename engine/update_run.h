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
#include "engine/text_encoding.h"

// What the user typed, as the window system gives it: UTF-8, line breaks as
// the box has them. The run encodes it in the site's encoding.
struct Entry {
    std::string_view headline;
    std::string_view text;
};

// The most of each that reaches the page, in bytes of the site's encoding;
// a cut never splits a character or a "&#N;" reference.
inline constexpr std::size_t kHeadlineBytes = 254;
inline constexpr std::size_t kTextBytes = 4095;
// UTF-8 enough to fill either limit: a byte of the site's encoding stands
// for at most three of UTF-8 (Windows-1252's euro sign is E2 82 AC), so the
// form reads this many times the limit.
inline constexpr std::size_t kTypedUtf8PerByte = 3;

// What a run did.
struct UpdateResult {
    RunError error;  // no failure: both files hold the entry
    // The entry is in postfix.hpx, also when the run then failed because the
    // page could not follow: the entry is saved, the next update rebuilds
    // the page with it, and posting it again would show it twice.
    bool entryInHistory = false;
    // What the box of `error` needs: the site's encoding, which its text is
    // in, and the page path as options.hpx gives it, valid until the next
    // run.
    PageEncoding encoding = PageEncoding::Windows1252;
    std::string_view pagePath;
};

UpdateResult RunUpdate(const Entry& entry);

// Shows the box of a failed run through the presenter (error_box.h) and
// waits until it is dismissed; nothing for a run that succeeded.
void ShowRunError(const UpdateResult& result);
