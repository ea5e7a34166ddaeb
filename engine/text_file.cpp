#include "engine/text_file.h"

#include <unistd.h>

#if defined(__linux__)
#include <fcntl.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/file_system.h"
#include "engine/lone_line_feed.h"

namespace {
constexpr unsigned char kCtrlZ = 0x1A;
std::size_t g_writeLimit = kWriteBufferSize;
std::size_t g_readLimit = kReadBufferSize;
// Write-back starts in ranges of this many write buffers (StartWriteBack).
constexpr std::size_t kWriteBackBuffers = 8;

// Copies bytes from `from` to `to` up to the first `stop` among the first
// `length`; gives how many it copied (`length` when there is no `stop`).
// Lines are short, so this scans and copies in one go rather than calling
// memchr and memcpy per line; it may write up to 15 bytes past what it
// copied, never past `to + length`.
inline std::size_t CopyUntil(char* to, const char* from, std::size_t length, char stop) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(stop);
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), bytes);
        const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted));
        if (found != 0) return i + static_cast<std::size_t>(__builtin_ctz(found));
    }
#endif
    for (; i < length; ++i) {
        if (from[i] == stop) return i;
        to[i] = from[i];
    }
    return length;
}

}  // namespace

void SetWriteBufferLimit(std::size_t bytes) {
    g_writeLimit =
        bytes == 0 ? kWriteBufferSize : std::clamp<std::size_t>(bytes, 16, kWriteBufferSize);
}

void SetReadBufferLimit(std::size_t bytes) {
    g_readLimit =
        bytes == 0 ? kReadBufferSize : std::clamp<std::size_t>(bytes, 16, kReadBufferSize);
}

int TextReader::Open(const SiteFolder& site, const char* name, AfterEnd afterEnd) {
    fd_.Reset();
    pos_ = end_ = nextLone_ = 0;
    atEnd_ = failed_ = stopped_ = textAfterEnd_ = false;
    error_ = 0;
    checkAfterEnd_ = afterEnd == AfterEnd::Checked;
    UniqueFd fd(OpenFileForReading(site, name, room_));
    if (!fd.Valid()) return 1;
    fd_ = std::move(fd);
    return 0;
}

int TextReader::Reread(UniqueFd fd) {
    fd_ = std::move(fd);
    pos_ = end_ = nextLone_ = 0;
    atEnd_ = failed_ = stopped_ = textAfterEnd_ = checkAfterEnd_ = false;
    if (!fd_.Valid()) {
        errno = EBADF;
        return 1;
    }
    return ::lseek(fd_.Get(), 0, SEEK_SET) == 0 ? 0 : 1;
}

bool TextReader::Fill() {
    pos_ = end_ = nextLone_ = 0;
    if (stopped_ || !fd_.Valid()) {
        atEnd_ = true;
        return false;
    }
    const std::ptrdiff_t got = ReadBlock();
    if (got > 0) {
        end_ = static_cast<std::size_t>(got);
        // The data ends at a Ctrl-Z: found here once, so that the scans
        // below look for line ends only. The pass that finds it also
        // finds the first lone LF for TakeVerbatim; only past such an
        // LF does the Ctrl-Z need a search of its own.
        nextLone_ = FirstLoneLineFeed(buffer_, end_, false, kCtrlZ);
        const void* z =
            nextLone_ < end_ ? std::memchr(buffer_ + nextLone_, kCtrlZ, end_ - nextLone_) : nullptr;
        if (z != nullptr) {
            const std::size_t filled = end_;
            end_ = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - buffer_);
            stopped_ = true;
            if (checkAfterEnd_) {
                textAfterEnd_ = !OnlyEndMarks(buffer_ + end_ + 1, filled - end_ - 1);
                if (!textAfterEnd_) CheckRest();
            }
        }
        if (end_ > 0) return true;
    } else if (got < 0) {
        failed_ = true;
        error_ = errno;
        stopped_ = true;
    }
    end_ = 0;
    atEnd_ = true;
    return false;
}

// Fills the buffer in reads of a quarter of it each: a 1 GB history read
// 1 MiB at a time took about 10 % longer, in wall and CPU time alike, than
// read 256 KiB at a time into the same buffer. Stops early at a short read,
// as at the end of the file, so that a small file takes one read as before.
// Gives what was read, or -1 with errno set; what one read gave before
// another failed does not count, as the reader stops at the failure.
std::ptrdiff_t TextReader::ReadBlock() {
    const std::size_t piece = std::max<std::size_t>(g_readLimit / 4, 1);
    std::size_t filled = 0;
    while (filled < g_readLimit) {
        const std::size_t want = std::min(piece, g_readLimit - filled);
        const ssize_t got = ::read(fd_.Get(), buffer_ + filled, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        filled += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < want) break;
    }
    return static_cast<std::ptrdiff_t>(filled);
}

// What may follow a DOS end mark without anything being lost.
bool TextReader::OnlyEndMarks(const unsigned char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c != kCtrlZ && c != '\r' && c != '\n' && c != ' ' && c != '\t') return false;
    }
    return true;
}

// Reads past the end mark to the end of the file, into a buffer of its own,
// so that the data before the mark stays in place.
void TextReader::CheckRest() {
    unsigned char rest[4096];
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), rest, sizeof rest);
        if (got == 0) return;
        if (got < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            error_ = errno;
            return;
        }
        if (!OnlyEndMarks(rest, static_cast<std::size_t>(got))) {
            textAfterEnd_ = true;
            return;
        }
    }
}

int TextReader::PeekByte() {
    if (pos_ == end_ && !Fill()) return -1;
    return buffer_[pos_];
}

std::size_t TextReader::ReadPiece(char* out) {
    std::size_t n = 0;
    while (n < kPieceLimit) {
        if (pos_ == end_ && !Fill()) break;
        // Copy the run of ordinary bytes in one go.
        const unsigned char* run = buffer_ + pos_;
        const std::size_t room = std::min(end_ - pos_, kPieceLimit - n);
        std::size_t k = 0;
        while (k < room && run[k] != '\n' && run[k] != '\r') ++k;
        std::memcpy(out + n, run, k);
        n += k;
        pos_ += k;
        if (k == room) continue;

        const unsigned char c = buffer_[pos_];
        ++pos_;
        if (c == '\n') {
            out[n++] = '\n';
            break;
        }
        // A CR: the pair CR LF is one LF; a CR alone stays.
        if (PeekByte() == '\n') {
            ++pos_;
            out[n++] = '\n';
            break;
        }
        out[n++] = '\r';
    }
    out[n] = '\0';
    return n;
}

std::size_t TextReader::Read(char* out, std::size_t capacity, bool withinBlock) {
    std::size_t n = 0;
    while (n < capacity) {
        if (pos_ == end_ && withinBlock && n > 0) break;
        if (pos_ == end_ && !Fill()) break;
        // Runs between CRs are copied whole; only a CR needs a look.
        const std::size_t room = std::min(end_ - pos_, capacity - n);
        const std::size_t k =
            CopyUntil(out + n, reinterpret_cast<const char*>(buffer_ + pos_), room, '\r');
        n += k;
        pos_ += k;
        if (k == room) continue;
        ++pos_;
        const bool atEdge = pos_ == end_;
        if ((pos_ < end_ ? buffer_[pos_] : PeekByte()) == '\n') {
            ++pos_;
            out[n++] = '\n';
        } else {
            out[n++] = '\r';
        }
        // The look past a CR at the block's end read the next block.
        if (atEdge && withinBlock) break;
    }
    return n;
}

std::string_view TextReader::TakeVerbatim() {
    if (pos_ == end_ && !Fill()) return {};
    const unsigned char* run = buffer_ + pos_;
    // The first lone LF that Fill found still lies ahead unless the
    // conversions passed it; then the next is looked for from here. Whether
    // an LF is lone depends on the buffer alone, so the earlier look holds.
    // At the block's start Fill took the byte before for no CR: an LF there
    // that pairs with the last block's CR was taken with it by Read.
    if (nextLone_ < pos_) {
        const bool afterCr = buffer_[pos_ - 1] == '\r';
        nextLone_ = pos_ + FirstLoneLineFeed(run, end_ - pos_, afterCr, kCtrlZ);
    }
    // Up to the first lone LF; a CR at the block's end stays for the next
    // read, which sees whether its LF follows. A lone LF has no CR before it.
    std::size_t length = std::min(nextLone_, end_) - pos_;
    if (length > 0 && run[length - 1] == '\r') --length;
    if (length == 0) return {};
    pos_ += length;
    return {reinterpret_cast<const char*>(run), length};
}

void TextWriter::Attach(int fd) {
    files_[0] = File{fd};
    files_[1] = File{};
    used_ = 0;
}

void TextWriter::AttachSecond(int fd) {
    Drain();
    files_[1] = File{fd};
}

void TextWriter::Detach() {
    for (File& file : files_) file.fd = -1;
    used_ = 0;
}

bool TextWriter::Writable() const {
    for (const File& file : files_) {
        if (file.fd >= 0 && file.error == 0) return true;
    }
    return false;
}

void TextWriter::WriteOut(File& file, const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length && file.error == 0) {
        const ssize_t put = ::write(file.fd, data + done, length - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            file.error = put < 0 ? errno : ENOSPC;
        }
    }
    file.written += static_cast<off_t>(done);
}

// Starts the device on what the file was given, so that it works while the
// run goes on; the sync at the end still decides. Advisory: a file that
// cannot do this is synced all the same. It waits until a file holds
// kWriteBackBuffers buffers' worth, as each start goes to the device as
// requests of its own: started after every 1 MiB write, a file took four
// times the requests that its sync alone gives (a virtio disk takes 4 MiB
// in one). The range ends at a page's start, so that the page still being
// filled is not sent twice.
void TextWriter::StartWriteBack(File& file) {
#if defined(__linux__)
    constexpr off_t kPage = 4096;
    const off_t end = file.written / kPage * kPage;
    const off_t pending = end - file.started;
    if (file.error == 0 && pending > 0 &&
        static_cast<std::size_t>(pending) >= kWriteBackBuffers * g_writeLimit) {
        const int saved = errno;
        ::sync_file_range(file.fd, file.started, pending, SYNC_FILE_RANGE_WRITE);
        errno = saved;
        file.started = end;
    }
#else
    (void)file;
#endif
}

// Both files are given the bytes before either is started on them.
void TextWriter::WriteToAll(const char* data, std::size_t length) {
    for (File& file : files_) {
        if (file.fd >= 0) WriteOut(file, data, length);
    }
    for (File& file : files_) {
        if (file.fd >= 0) StartWriteBack(file);
    }
}

void TextWriter::Drain() {
    WriteToAll(buffer_, used_);
    used_ = 0;
}

void TextWriter::Write(const char* data, std::size_t length) {
    if (files_[0].fd < 0) {
        if (files_[0].error == 0) files_[0].error = EBADF;
        return;
    }
    const std::size_t capacity = g_writeLimit;
    bool writable = Writable();
    while (length > 0 && writable) {
        // Room for a run and the CR LF that may end it.
        if (capacity - used_ < 2) {
            Drain();
            writable = Writable();
            continue;
        }
        const std::size_t take = std::min(length, capacity - used_ - 1);
        const std::size_t run = CopyUntil(buffer_ + used_, data, take, '\n');
        used_ += run;
        data += run;
        length -= run;
        if (run < take) {
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
            ++data;
            --length;
        }
    }
}

void TextWriter::WriteVerbatim(std::string_view bytes) {
    if (files_[0].fd < 0) {
        if (files_[0].error == 0) files_[0].error = EBADF;
        return;
    }
    const std::size_t capacity = g_writeLimit;
    // A run of half the buffer or more goes out from where it lies, in
    // writes as large as the buffer's: copying it first would only cost.
    while (bytes.size() >= capacity / 2 && Writable()) {
        Drain();
        const std::size_t take = std::min(bytes.size(), capacity);
        WriteToAll(bytes.data(), take);
        bytes.remove_prefix(take);
    }
    while (!bytes.empty() && Writable()) {
        if (used_ == capacity) {
            Drain();
            continue;
        }
        const std::size_t take = std::min(bytes.size(), capacity - used_);
        std::memcpy(buffer_ + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
    }
}

int TextWriter::Flush() {
    if (files_[0].fd < 0 && files_[0].error == 0) files_[0].error = EBADF;
    if (Writable()) Drain();
    return Failed() ? 1 : 0;
}
