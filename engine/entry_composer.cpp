#include "engine/entry_composer.h"

#include <cstddef>
#include <cstring>

#include "engine/line_list.h"
#include "engine/options.h"

namespace {
RunError Append(const OptionValue& value) {
    return AppendLine(value.Text(), value.Length());
}

// Control bytes that a paste brings along (a DOS file's Ctrl-Z, an escape
// sequence) but a box cannot show. Ctrl-Z would end the history at the next
// update's reading, with every older entry after it.
bool Dropped(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
}

// True when `length` bytes of typed text keep anything once dropped bytes go.
bool KeepsSomething(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (!Dropped(text[i])) return true;
    }
    return false;
}

// Appends typed text as one piece, without its dropped control bytes: the
// copy is cleaned where it lies, so the piece is what the box showed.
RunError AppendTyped(const char* text, std::size_t length) {
    if (const RunError error = AppendLine(text, length)) return error;
    LineNode& piece = *lineList.tail;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < piece.length; ++i) {
        if (!Dropped(piece.text[i])) piece.text[kept++] = piece.text[i];
    }
    piece.text[kept] = '\0';
    piece.length = kept;
    return kNoError;
}
}  // namespace

RunError ComposeEntry(const char* headline, const char* text) {
    RunError error;
    if ((error = Append(options.beforeHeadline)) ||
        (error = AppendTyped(headline, std::strlen(headline))) ||
        (error = Append(options.afterHeadline))) {
        return error;
    }
    const auto atEnd = [text](std::size_t at) { return at >= kComposeScanLimit || text[at] == 0; };
    std::size_t lineStart = 0;
    std::size_t scan = 0;
    bool blankLine = false;
    while (!atEnd(scan)) {
        while (!atEnd(scan) && text[scan] != '\r') ++scan;
        if (atEnd(scan)) break;
        const std::size_t length = scan - lineStart;
        // A line of dropped bytes alone looked blank in the box.
        if (KeepsSomething(text + lineStart, length)) {
            if ((error = AppendTyped(text + lineStart, length)) ||
                (error = AppendLine(kLineBreak))) {
                return error;
            }
            blankLine = false;
        } else {
            if (blankLine && (error = AppendLine(kLineBreak))) return error;
            if ((error = Append(options.paragraphBreak))) return error;
            blankLine = true;
        }
        // Past the CR and the LF taken to follow it, never past the end.
        ++scan;
        if (!atEnd(scan)) ++scan;
        lineStart = scan;
    }
    if ((error = AppendTyped(text + lineStart, scan - lineStart))) return error;
    return Append(options.afterEntry);
}
