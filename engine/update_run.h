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
// the box has them. The run encodes it in the site's encoding and posts it
// whole or not at all.
struct Entry {
    std::string_view headline;
    std::string_view text;
};

// The most of each that the page takes, in bytes of the site's encoding.
inline constexpr std::size_t kHeadlineBytes = 254;
inline constexpr std::size_t kTextBytes = 4095;

// RunUpdate's results. An entry too long for the page is refused before
// anything is written and shows no box: the form says which box is too long.
inline constexpr int kUpdateDone = 0;
inline constexpr int kUpdateFailed = 1;
inline constexpr int kEntryTooLong = 2;

int RunUpdate(const Entry& entry);

// After kEntryTooLong: how many characters of each box do not fit, as a
// person counts them (a line break in the headline is the space it becomes).
struct EntryOverflow {
    std::size_t headline = 0;
    std::size_t text = 0;
};
EntryOverflow LastEntryOverflow();

// True when the last run put its entry into postfix.hpx, also when it then
// gave 1 because the page could not follow: the entry is saved, the next
// update rebuilds the page with it, and posting it again would show it twice.
bool EntryInHistory();
