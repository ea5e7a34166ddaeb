#include "engine/entry_composer.h"

#include <cstddef>
#include <cstring>

#include "engine/line_list.h"
#include "engine/options.h"

namespace {
int Append(const OptionValue& value) {
    return AppendLine(value.Text(), value.Length());
}
}  // namespace

int ComposeEntry(const char* headline, const char* text) {
    if (Append(options.beforeHeadline) || AppendLine(headline) || Append(options.afterHeadline)) {
        return 1;
    }
    const auto atEnd = [text](std::size_t at) { return at >= kComposeScanLimit || text[at] == 0; };
    std::size_t lineStart = 0;
    std::size_t scan = 0;
    bool blankLine = false;
    while (!atEnd(scan)) {
        while (!atEnd(scan) && text[scan] != '\r') ++scan;
        if (atEnd(scan)) break;
        const std::size_t length = scan - lineStart;
        if (length > 0) {
            if (AppendLine(text + lineStart, length) || AppendLine(kLineBreak)) return 1;
            blankLine = false;
        } else {
            if (blankLine && AppendLine(kLineBreak)) return 1;
            if (Append(options.paragraphBreak)) return 1;
            blankLine = true;
        }
        // Past the CR and the LF taken to follow it, never past the end.
        ++scan;
        if (!atEnd(scan)) ++scan;
        lineStart = scan;
    }
    if (AppendLine(text + lineStart, scan - lineStart)) return 1;
    return Append(options.afterEntry);
}
