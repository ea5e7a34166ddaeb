#include "engine/entry_composer.h"

#include <cstddef>
#include <cstring>

#include "engine/line_list.h"
#include "engine/options.h"

namespace {
RunError Append(LineList& pieces, const OptionValue& value) {
    return AppendLine(pieces, value.Text(), value.Length());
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
RunError AppendTyped(LineList& pieces, const char* text, std::size_t length) {
    if (const RunError error = AppendLine(pieces, text, length)) return error;
    LineNode& piece = *pieces.tail;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < piece.length; ++i) {
        if (!Dropped(piece.text[i])) piece.text[kept++] = piece.text[i];
    }
    piece.text[kept] = '\0';
    piece.length = kept;
    return kNoError;
}
// The headline is one line of the page: a line break pasted into its box
// (CR LF, a lone CR or a lone LF) becomes one space, where it would
// otherwise reach the page as CR CR LF.
RunError AppendHeadline(LineList& pieces, std::string_view headline) {
    if (const RunError error = AppendTyped(pieces, headline.data(), headline.size())) return error;
    LineNode& piece = *pieces.tail;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < piece.length; ++i) {
        const char c = piece.text[i];
        if (c == '\r' && i + 1 < piece.length && piece.text[i + 1] == '\n') continue;
        piece.text[kept++] = c == '\r' || c == '\n' ? ' ' : c;
    }
    piece.text[kept] = '\0';
    piece.length = kept;
    return kNoError;
}
}  // namespace

RunError ComposeEntry(LineList& pieces, const Options& options, std::string_view headline,
                      std::string_view text) {
    RunError error;
    if ((error = Append(pieces, options.beforeHeadline)) ||
        (error = AppendHeadline(pieces, headline)) ||
        (error = Append(pieces, options.afterHeadline))) {
        return error;
    }
    const auto atEnd = [text](std::size_t at) { return at >= text.size(); };
    std::size_t lineStart = 0;
    std::size_t scan = 0;
    bool blankLine = false;
    while (!atEnd(scan)) {
        while (!atEnd(scan) && text[scan] != '\r') ++scan;
        if (atEnd(scan)) break;
        const std::size_t length = scan - lineStart;
        // A line of dropped bytes alone looked blank in the box.
        if (KeepsSomething(text.data() + lineStart, length)) {
            if ((error = AppendTyped(pieces, text.data() + lineStart, length)) ||
                (error = AppendLine(pieces, kLineBreak))) {
                return error;
            }
            blankLine = false;
        } else {
            if (blankLine && (error = AppendLine(pieces, kLineBreak))) return error;
            if ((error = Append(pieces, options.paragraphBreak))) return error;
            blankLine = true;
        }
        // Past the CR, and past an LF that makes it a CR LF: a pasted lone
        // CR ends its line too, and the character after it is kept.
        ++scan;
        if (!atEnd(scan) && text[scan] == '\n') ++scan;
        lineStart = scan;
    }
    if ((error = AppendTyped(pieces, text.data() + lineStart, scan - lineStart))) return error;
    return Append(pieces, options.afterEntry);
}
