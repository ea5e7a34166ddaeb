#include "engine/options.h"

#include <cerrno>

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

void ReplaceMarkers(OptionValue& value, PageEncoding encoding) {
    value.Truncate(ReplaceLineFeedMarkers(value.Data(), value.Length(), encoding));
}

}  // namespace

// The reader's descriptor becomes the lock: the run's end closes it, and
// with it the lock.
RunError ReadOptions() {
    ReleaseSiteLock();
    TextReader& reader = runFiles.reader;
    if (reader.Open(kOptionsFile)) {
        if (errno == EXDEV) return {"options.hpx lies outside the site folder!"};
        return Because({"There was an error opening options.hpx for reading!"}, Access::Read,
                       errno);
    }
    if (LockOpenFile(reader.Fd()) != 0) {
        return Because({"Could not lock options.hpx!"}, Access::Read, errno);
    }
    OptionValue* const values[] = {&options.pagePath, &options.paragraphBreak,
                                   &options.beforeHeadline, &options.afterHeadline,
                                   &options.afterEntry};
    for (OptionValue* value : values) value->Clear();
    for (OptionValue* value : values) {
        if (ReadValue(reader, *value)) return {"Not enough memory to read options.hpx!"};
    }
    if (reader.Failed()) {
        return Because({"There was an error reading options.hpx!"}, Access::Read, reader.Error());
    }
    ReleaseLines();
    runFiles.siteLock = reader.TakeFd();
    return kNoError;
}

void ReplaceOptionMarkers(PageEncoding encoding) {
    ReplaceMarkers(options.beforeHeadline, encoding);
    ReplaceMarkers(options.afterHeadline, encoding);
    ReplaceMarkers(options.afterEntry, encoding);
}
