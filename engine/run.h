// What one update run holds while it is under way: the site lock, the file
// it reads, the new versions of the page and the postfix file with the
// stream they are written through, the options, the pieces, the entry in
// the site's encoding and the history's scratch block. LetGoOfRun closes
// and removes the files, leaving those on disk as they were. Every run ends
// with it, before any error box is shown, so nothing of a failed run waits
// on a person: no lock, no open file, no temporary file.
//
// A Run is some megabytes (the reader's and the writer's buffers): it lives
// in static storage, never on a stack, and one is used by one run at a time.
// Its option values keep their memory from one run to the next.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/file_replacement.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/text_file.h"
#include "engine/unique_fd.h"
#include "engine/update_run.h"

// The history streams through in blocks of this size, each appended, written
// to both new files and released: the run holds the entry and one block,
// whatever the history's size. Below the heap's threshold for mapping
// blocks of their own, so every block reuses the last one's memory.
inline constexpr std::size_t kHistoryBlockSize = 64 * 1024;

struct Run {
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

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

    Options options;
    LineList pieces;  // the new entry's pieces and the history on their way
    // The entry in the site's encoding, as the composer takes it, and the
    // length of each as its encoding found it.
    char headline[kHeadlineBytes + 1];
    char text[kTextBytes + 1];
    std::size_t headlineLength = 0;
    std::size_t textLength = 0;
    std::string_view Headline() const { return {headline, headlineLength}; }
    std::string_view Text() const { return {text, textLength}; }
    char historyBlock[kHistoryBlockSize];

    // The run put its entry into postfix.hpx (see UpdateResult).
    bool entryInHistory = false;
};

// RunUpdate with the run's state in `run`.
UpdateResult RunUpdate(Run& run, const SiteFolder& site, const Entry& entry);

void LetGoOfRun(Run& run);

// Gives up the site lock alone.
void ReleaseSiteLock(Run& run);
