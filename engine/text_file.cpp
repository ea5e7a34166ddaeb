#include "engine/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/file_system.h"

namespace {
constexpr unsigned char kCtrlZ = 0x1A;
std::size_t g_writeLimit = kWriteBufferSize;
}  // namespace

void SetWriteBufferLimit(std::size_t bytes) {
    g_writeLimit =
        bytes == 0 ? kWriteBufferSize : std::clamp<std::size_t>(bytes, 16, kWriteBufferSize);
}

int TextReader::Open(const char* name) {
    fd_.Reset();
    pos_ = end_ = 0;
    atEnd_ = failed_ = stopped_ = false;
    UniqueFd fd(OpenFileForReading(name));
    if (!fd.Valid()) return 1;
    fd_ = std::move(fd);
    return 0;
}

bool TextReader::Fill() {
    pos_ = end_ = 0;
    if (stopped_ || !fd_.Valid()) {
        atEnd_ = true;
        return false;
    }
    for (;;) {
        const ssize_t got = ::read(fd_.Get(), buffer_, sizeof buffer_);
        if (got > 0) {
            end_ = static_cast<std::size_t>(got);
            // The data ends at a Ctrl-Z: found here once, so that the scans
            // below look for line ends only.
            if (const void* z = std::memchr(buffer_, kCtrlZ, end_)) {
                end_ = static_cast<std::size_t>(static_cast<const unsigned char*>(z) - buffer_);
                stopped_ = true;
                if (end_ == 0) break;
            }
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed_ = true;
            stopped_ = true;
        }
        break;
    }
    end_ = 0;
    atEnd_ = true;
    return false;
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

std::size_t TextReader::Read(char* out, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity) {
        if (pos_ == end_ && !Fill()) break;
        // Runs between CRs are copied whole; only a CR needs a look.
        const unsigned char* run = buffer_ + pos_;
        const std::size_t room = std::min(end_ - pos_, capacity - n);
        const void* cr = std::memchr(run, '\r', room);
        const std::size_t k =
            cr ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - run) : room;
        std::memcpy(out + n, run, k);
        n += k;
        pos_ += k;
        if (cr == nullptr) continue;
        ++pos_;
        if (PeekByte() == '\n') {
            ++pos_;
            out[n++] = '\n';
        } else {
            out[n++] = '\r';
        }
    }
    return n;
}

void TextWriter::Attach(int fd) {
    fd_ = fd;
    error_ = 0;
    used_ = 0;
}

void TextWriter::Detach() {
    fd_ = -1;
    used_ = 0;
}

void TextWriter::Drain() {
    std::size_t done = 0;
    while (done < used_ && error_ == 0) {
        const ssize_t put = ::write(fd_, buffer_ + done, used_ - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            error_ = put < 0 ? errno : ENOSPC;
        }
    }
    used_ = 0;
}

void TextWriter::Write(const char* data, std::size_t length) {
    if (fd_ < 0) {
        if (error_ == 0) error_ = EBADF;
        return;
    }
    const std::size_t capacity = g_writeLimit;
    while (length > 0 && error_ == 0) {
        // Room for a run and the CR LF that may end it.
        if (capacity - used_ < 2) Drain();
        const std::size_t take = std::min(length, capacity - used_ - 1);
        const void* lf = std::memchr(data, '\n', take);
        const std::size_t run =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : take;
        std::memcpy(buffer_ + used_, data, run);
        used_ += run;
        data += run;
        length -= run;
        if (lf != nullptr) {
            buffer_[used_++] = '\r';
            buffer_[used_++] = '\n';
            ++data;
            --length;
        }
    }
}

int TextWriter::Flush() {
    if (fd_ < 0 && error_ == 0) error_ = EBADF;
    if (error_ == 0) Drain();
    return error_ == 0 ? 0 : 1;
}
