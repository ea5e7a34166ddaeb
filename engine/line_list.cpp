/*
 * Keeps copied text pieces in a singly linked list: appended at the tail, written from the head,
 * released from the head. Head and tail are null together, and ReleaseFirstLine, through which
 * nodes are freed, keeps that so.
 */
#include "engine/line_list.h"

#include <cstring>
#include <new>

#include "engine/allocation.h"
#include "engine/text_file.h"

LineList::~LineList() {
    ReleaseLines(*this);
}

RunError AppendLine(LineList& list, const char* text) {
    return AppendLine(list, text, std::strlen(text));
}

RunError AppendLine(LineList& list, const char* text, std::size_t length) {
    void* block = EngineAllocate(sizeof(LineNode));
    if (block == nullptr) return {"Not enough memory for new text line!"};
    LineNode* node = new (block) LineNode{nullptr, 0, nullptr};
    // Linked before the text is copied, as the list's last node.
    if (list.tail != nullptr) {
        list.tail->next = node;
    } else {
        list.head = node;
    }
    list.tail = node;
    // If this fails, the linked node has a null text and length 0, which WriteLines passes over.
    char* copy = static_cast<char*>(EngineAllocate(length + 1));
    if (copy == nullptr) return {"Not enough memory for text in text line!"};
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    node->text = copy;
    node->length = length;
    return kNoError;
}

int WriteLines(const LineList& list, TextWriter& stream) {
    for (const LineNode* node = list.head; node != nullptr; node = node->next) {
        if (node->text != nullptr) stream.Write(node->text, node->length);
    }
    return 0;
}

// The list must not be empty: head is read without a test.
void ReleaseFirstLine(LineList& list) {
    LineNode* node = list.head;
    list.head = node->next;
    // Otherwise the next AppendLine would write through a tail already released.
    if (list.head == nullptr) list.tail = nullptr;
    EngineRelease(node->text);
    node->~LineNode();
    EngineRelease(node);
}

void ReleaseLines(LineList& list) {
    while (list.head != nullptr) ReleaseFirstLine(list);
}
