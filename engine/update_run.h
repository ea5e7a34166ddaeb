// The update run: rebuilds the page file as the prefix file, the new entry
// and the postfix file, and puts the new entry on top of the postfix file.
//
// Nothing visible changes until both new files are complete on disk; then
// the postfix file is replaced first and the page second, so the page never
// shows an entry that the history lacks. A failed run leaves both files as
// they were (a failure between the two replacements leaves a page that the
// next update rebuilds). Every failure is shown in an error box where it is
// found, and the run gives 1. The run is not reentrant.
#pragma once

#include "engine/site_files.h"

int RunUpdate(const char* headline, const char* text);

// True when the last run put its entry into postfix.hpx, also when it then
// gave 1 because the page could not follow: the entry is saved, the next
// update rebuilds the page with it, and posting it again would show it twice.
bool EntryInHistory();
