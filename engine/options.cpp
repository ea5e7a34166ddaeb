#include "engine/options.h"

#include <cerrno>

#include "engine/error_box.h"
#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/run_files.h"
#include "engine/site_encoding.h"
#include "engine/text_file.h"

Options options;

namespace {

// Reads one whole line into `value`. Gives 0, or 1 when out of memory.
int ReadValue(TextReader& reader, OptionValue& value) {
    char piece[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        if (length == 0) break;
        if (value.Append(piece, length)) return 1;
        if (piece[length - 1] == '\n') {
            value.DropLast();
            break;
        }
    }
    return 0;
}

void ReplaceMarkers(OptionValue& value) {
    value.Truncate(ReplaceLineFeedMarkers(value.Data(), value.Length(), siteEncoding));
}

}  // namespace

// The reader's descriptor is the lock: a box that lets go of the run's
// files closes it, and with it the lock, before it waits.
int ReadOptions() {
    ReleaseSiteLock();
    TextReader& reader = runFiles.reader;
    if (reader.Open(kOptionsFile)) {
        ShowErrorBox(errno == EXDEV ? "options.hpx lies outside the site folder!"
                                    : "There was an error opening options.hpx for reading!");
        return 1;
    }
    if (LockOpenFile(reader.Fd()) != 0) {
        ShowErrorBox("Could not lock options.hpx!");
        return 1;
    }
    OptionValue* const values[] = {&options.pagePath, &options.paragraphBreak,
                                   &options.beforeHeadline, &options.afterHeadline,
                                   &options.afterEntry};
    for (OptionValue* value : values) value->Clear();
    for (OptionValue* value : values) {
        if (ReadValue(reader, *value)) {
            ShowErrorBox("Not enough memory to read options.hpx!");
            return 1;
        }
    }
    if (reader.Failed()) {
        ShowErrorBox("There was an error reading options.hpx!");
        return 1;
    }
    ReplaceMarkers(options.beforeHeadline);
    ReplaceMarkers(options.afterHeadline);
    ReplaceMarkers(options.afterEntry);
    ReleaseLines();
    runFiles.siteLock = reader.TakeFd();
    return 0;
}
