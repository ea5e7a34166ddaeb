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

#include <cstddef>

#include "engine/text_file.h"

inline constexpr const char kPrefixFile[] = "prefix.hpx";
inline constexpr const char kPostfixFile[] = "postfix.hpx";

// One piece of text. `text` is the node's own NUL-terminated copy, nullptr
// only when the copy could not be allocated; `length` counts its bytes,
// NUL bytes from the files included.
struct LineNode {
    char* text;
    std::size_t length;
    LineNode* next;
};

// The engine's one list of pieces, in the order they were appended; it owns
// its nodes and their texts.
struct LineList {
    LineNode* head = nullptr;
    LineNode* tail = nullptr;
    ~LineList();
};

extern LineList lineList;

// The new page file's stream, open from the start of a run until the page's
// new version is complete.
extern TextWriter pageStream;

int RunUpdate(const char* headline, const char* text);

// Copies "prefix.hpx" to pageStream.
int CopyPrefix();
// Appends the whole of "postfix.hpx" to the line list.
int ReadPostfix();
// Appends a copy of `text` as the new last node.
int AppendLine(const char* text);
int AppendLine(const char* text, std::size_t length);
// Writes every node's text to `stream`, first to last. Gives 0 in every
// case; the stream remembers a failed write for its Flush.
int WriteLines(TextWriter& stream);
void ReleaseLines();
void ReleaseFirstLine();

// Closes and removes what a run has open or created and gives up the site
// lock; the files on disk stay as they were. Called before an error box.
void AbandonRun();
