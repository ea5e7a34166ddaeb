// The engine's one list of text pieces: the new entry's pieces and the
// history on their way to the new files. Pieces are written one after
// another with nothing between them.
#pragma once

#include <cstddef>

#include "engine/error_box.h"

class TextWriter;

// One piece of text. `text` is the node's own NUL-terminated copy, nullptr
// only when the copy could not be allocated; `length` counts its bytes,
// NUL bytes from the files included.
struct LineNode {
    char* text;
    std::size_t length;
    LineNode* next;
};

// The pieces in the order they were appended; the list owns its nodes and
// their texts.
struct LineList {
    LineNode* head = nullptr;
    LineNode* tail = nullptr;
    ~LineList();
};

extern LineList lineList;

// Appends a copy of `text` as the new last node. Gives the failure of the
// node's or the copy's memory (the node then stays linked, without text).
RunError AppendLine(const char* text);
RunError AppendLine(const char* text, std::size_t length);
// Writes every node's text to `stream`, first to last. Gives 0 in every
// case; the stream remembers a failed write for its Flush.
int WriteLines(TextWriter& stream);
void ReleaseLines();
void ReleaseFirstLine();
