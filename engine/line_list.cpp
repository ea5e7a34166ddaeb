/*
 * Queues copies of text in a singly linked list with a tail pointer, so that an append walks no
 * nodes and the output keeps the order of appending. All functions work on the one global
 * lineList.
 */
#include "engine/line_list.h"

#include <cstring>
#include <new>

#include "engine/allocation.h"
#include "engine/text_file.h"

LineList lineList;

LineList::~LineList() {
    ReleaseLines();
}

RunError AppendLine(const char* text) {
    return AppendLine(text, std::strlen(text));
}

RunError AppendLine(const char* text, std::size_t length) {
    void* block = EngineAllocate(sizeof(LineNode));
    if (block == nullptr) return {"Not enough memory for new text line!"};
    LineNode* node = new (block) LineNode{nullptr, 0, nullptr};
    // Linked before the text is copied, as the list's last node.
    if (lineList.tail != nullptr) {
        lineList.tail->next = node;
    } else {
        lineList.head = node;
    }
    lineList.tail = node;
    char* copy = static_cast<char*>(EngineAllocate(length + 1));
    if (copy == nullptr) return {"Not enough memory for text in text line!"};
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    node->text = copy;
    node->length = length;
    return kNoError;
}

int WriteLines(TextWriter& stream) {
    for (const LineNode* node = lineList.head; node != nullptr; node = node->next) {
        // A node whose copy failed has no text and is passed over.
        if (node->text != nullptr) stream.Write(node->text, node->length);
    }
    return 0;
}

// The list must not be empty: head is read unchecked.
void ReleaseFirstLine() {
    LineNode* node = lineList.head;
    lineList.head = node->next;
    // Otherwise the next append would write through a freed tail.
    if (lineList.head == nullptr) lineList.tail = nullptr;
    EngineRelease(node->text);
    node->~LineNode();
    EngineRelease(node);
}

void ReleaseLines() {
    while (lineList.head != nullptr) ReleaseFirstLine();
}
