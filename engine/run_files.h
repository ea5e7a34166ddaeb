// What an update run holds while it is under way: the site lock, the file
// it reads, and the new versions of the page and the postfix file with the
// stream they are written through. LetGoOfRun closes and removes all of it,
// leaving the files on disk as they were. Every run ends with it, before
// any error box is shown, so nothing of a failed run waits on a person: no
// lock, no open file, no temporary file.
#pragma once

#include "engine/file_replacement.h"
#include "engine/text_file.h"
#include "engine/unique_fd.h"

struct RunFiles {
    // Held from the options' reading until the run ends or gives up: two
    // copies of the program updating one site at once would each drop the
    // other's entry.
    UniqueFd siteLock;
    TextReader reader;  // the options, the prefix or the postfix file
    // prefix.hpx, kept open for a page written in place: copied once more
    // at the commit, ahead of the history.
    UniqueFd prefix;
    FileReplacement page;
    FileReplacement postfix;
    // The page's new version, and from the entry on the postfix file's too.
    TextWriter stream;
};

extern RunFiles runFiles;

void LetGoOfRun();

// Gives up the site lock alone.
void ReleaseSiteLock();
