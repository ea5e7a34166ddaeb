// The update run: rebuilds the page file as the prefix file, the new entry
// and the postfix file, and puts the new entry on top of the postfix file.
//
// Nothing visible changes until both new files are complete on disk; then
// the postfix file is replaced first and the page second, so the page never
// shows an entry that the history lacks. A failed run leaves both files as
// they were (a failure between the two replacements leaves a page that the
// next update rebuilds). A failed run lets go of everything it holds and
// then shows its one error box (error_box.h), and gives 1. The run is not
// reentrant.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/site_files.h"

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

int RunUpdate(const Entry& entry);

// True when the last run put its entry into postfix.hpx, also when it then
// gave 1 because the page could not follow: the entry is saved, the next
// update rebuilds the page with it, and posting it again would show it twice.
bool EntryInHistory();
