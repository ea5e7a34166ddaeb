#include "engine/options.h"

#include <cerrno>
#include <cstring>

#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/run.h"
#include "engine/site_encoding.h"
#include "engine/text_file.h"

namespace {

// The longest line a value may be, its line end not counted: far more than
// any fragment or path needs, and a bound on what the file can cost, as a
// file with no line end would otherwise be held whole.
constexpr std::size_t kMaxOptionLine = 64 * 1024;

enum class ReadResult { Done, TooLong, NoMemory };

// Reads one whole line into `value`.
ReadResult ReadValue(TextReader& reader, OptionValue& value) {
    char piece[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        if (length == 0) break;
        const bool lineEnd = piece[length - 1] == '\n';
        if (value.Length() + length - (lineEnd ? 1 : 0) > kMaxOptionLine) {
            return ReadResult::TooLong;
        }
        if (value.Append(piece, length, kMaxOptionLine + 2)) return ReadResult::NoMemory;
        if (lineEnd) {
            value.DropLast();
            break;
        }
    }
    return ReadResult::Done;
}

// An editor that saves "UTF-8 with BOM" puts a byte order mark before the
// first line; it is no part of the page's name.
void DropByteOrderMark(OptionValue& value) {
    constexpr std::size_t kLength = 3;
    if (value.Length() < kLength || std::memcmp(value.Text(), "\xEF\xBB\xBF", kLength) != 0) {
        return;
    }
    std::memmove(value.Data(), value.Data() + kLength, value.Length() - kLength);
    value.Truncate(value.Length() - kLength);
}

void ReplaceMarkers(OptionValue& value, PageEncoding encoding) {
    value.Truncate(ReplaceLineFeedMarkers(value.Data(), value.Length(), encoding));
}

}  // namespace

// The reader's descriptor becomes the lock: the run's end closes it, and
// with it the lock.
RunError ReadOptions(Run& run, const SiteFolder& site) {
    ReleaseSiteLock(run);
    TextReader& reader = run.reader;
    Options& options = run.options;
    if (reader.Open(site, kOptionsFile)) {
        if (errno == EXDEV) return {"options.hpx lies outside the site folder!"};
        return Because({"There was an error opening options.hpx for reading!"}, Access::Read,
                       errno);
    }
    if (LockOpenFile(reader.Fd()) != 0) {
        // A wait that ran out: another update holds the site.
        return Because({"Could not lock options.hpx!"}, Access::Read,
                       errno == EWOULDBLOCK ? EBUSY : errno);
    }
    OptionValue* const values[] = {&options.pagePath, &options.paragraphBreak,
                                   &options.beforeHeadline, &options.afterHeadline,
                                   &options.afterEntry};
    for (OptionValue* value : values) value->Clear();
    constexpr RunError kReadError{"There was an error reading options.hpx!"};
    for (OptionValue* value : values) {
        switch (ReadValue(reader, *value)) {
            case ReadResult::Done:
                break;
            case ReadResult::TooLong:
                return kReadError;
            case ReadResult::NoMemory:
                return {"Not enough memory to read options.hpx!"};
        }
    }
    if (reader.Failed()) return Because(kReadError, Access::Read, reader.Error());
    DropByteOrderMark(options.pagePath);
    ReleaseLines(run.pieces);
    run.siteLock = reader.TakeFd();
    return kNoError;
}

void ReplaceOptionMarkers(Options& options, PageEncoding encoding) {
    ReplaceMarkers(options.beforeHeadline, encoding);
    ReplaceMarkers(options.afterHeadline, encoding);
    ReplaceMarkers(options.afterEntry, encoding);
}
