// A list of text pieces: a run's holds the new entry's pieces and the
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
    LineList() = default;
    LineList(const LineList&) = delete;
    LineList& operator=(const LineList&) = delete;
    ~LineList();

    LineNode* head = nullptr;
    LineNode* tail = nullptr;
};

// Appends a copy of `text` to `list` as the new last node. Gives the failure
// of the node's or the copy's memory (the node then stays linked, without
// text).
RunError AppendLine(LineList& list, const char* text);
RunError AppendLine(LineList& list, const char* text, std::size_t length);
// Writes every node's text to `stream`, first to last. Gives 0 in every
// case; the stream remembers a failed write for its Flush.
int WriteLines(const LineList& list, TextWriter& stream);
void ReleaseLines(LineList& list);
void ReleaseFirstLine(LineList& list);
