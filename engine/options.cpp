#include "engine/options.h"

#include <cstring>

#include "engine/allocation.h"
#include "engine/error_box.h"
#include "engine/file_system.h"
#include "engine/site_encoding.h"
#include "engine/text_file.h"
#include "engine/update_run.h"

Options options;

namespace {

// Held from ReadOptions until the run ends or gives up: two copies of the
// program updating one site at once would each drop the other's entry.
UniqueFd g_siteLock;

void LockSite(int fd) {
    // Advisory; where the file system has no locks the run goes on unlocked.
    LockOpenFile(fd);
}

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

OptionValue::~OptionValue() {
    EngineRelease(bytes_);
}

void OptionValue::Release() {
    EngineRelease(bytes_);
    bytes_ = nullptr;
    length_ = capacity_ = 0;
}

void OptionValue::Clear() {
    length_ = 0;
    if (bytes_) bytes_[0] = '\0';
}

int OptionValue::Append(const char* data, std::size_t length) {
    if (length_ + length + 1 > capacity_) {
        std::size_t capacity = capacity_ ? capacity_ : 256;
        while (capacity < length_ + length + 1) capacity *= 2;
        char* grown = static_cast<char*>(EngineAllocate(capacity));
        if (grown == nullptr) return 1;
        if (bytes_) std::memcpy(grown, bytes_, length_);
        EngineRelease(bytes_);
        bytes_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(bytes_ + length_, data, length);
    length_ += length;
    bytes_[length_] = '\0';
    return 0;
}

void ReleaseSiteLock() {
    g_siteLock.Reset();
}

int ReadOptions() {
    ReleaseSiteLock();
    TextReader reader;
    if (reader.Open(kOptionsFile)) {
        ShowErrorBox("There was an error opening options.hpx for reading!");
        return 1;
    }
    LockSite(reader.Fd());
    OptionValue* const values[] = {&options.pagePath, &options.paragraphBreak,
                                   &options.beforeHeadline, &options.afterHeadline,
                                   &options.afterEntry};
    for (OptionValue* value : values) value->Clear();
    for (OptionValue* value : values) {
        if (ReadValue(reader, *value)) {
            reader.Close();  // the lock goes with it, before the box waits
            ShowErrorBox("Not enough memory to read options.hpx!");
            return 1;
        }
    }
    if (reader.Failed()) {
        reader.Close();
        ShowErrorBox("There was an error reading options.hpx!");
        return 1;
    }
    ReplaceMarkers(options.beforeHeadline);
    ReplaceMarkers(options.afterHeadline);
    ReplaceMarkers(options.afterEntry);
    ReleaseLines();
    g_siteLock = reader.TakeFd();
    return 0;
}
