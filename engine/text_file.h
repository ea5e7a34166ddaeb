// The text-file layer: the engine's files are DOS text files, and Linux has
// no text mode, so the conversions happen here.
//
// Reading delivers each CR LF pair as one LF, keeps a CR that no LF follows,
// and stops for good at the byte 0x1A (Ctrl-Z). Writing stores every LF as
// CR LF and every other byte as it is. Both sides buffer; neither makes a
// system call per byte. This layer neither replaces files nor reports errors
// to the user: it only remembers that an error happened.
#pragma once

#include <cstddef>
#include <utility>

#include "engine/unique_fd.h"

// One read gives at most 254 bytes and a terminating NUL.
inline constexpr std::size_t kPieceBufferSize = 255;
inline constexpr std::size_t kPieceLimit = kPieceBufferSize - 1;

// The layer's own buffers. The writer's is large: a 100 MB page written in
// 64 KiB writes took markedly longer to fsync than the same bytes written
// in large ones.
inline constexpr std::size_t kReadBufferSize = 64 * 1024;
inline constexpr std::size_t kWriteBufferSize = 1024 * 1024;

// A test seam: the writer drains once it holds `bytes` (at least 16, at most
// kWriteBufferSize), so that a small file takes several writes. 0 restores
// the full buffer.
void SetWriteBufferLimit(std::size_t bytes);

class TextReader {
  public:
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Opens `name` for reading. Gives 0, or 1 (errno set) when the file is
    // missing, cannot be read, or is no regular file: a FIFO or a device
    // could block the run or never end.
    int Open(const char* name);

    // Reads one piece into `buffer` (kPieceBufferSize bytes): up to and
    // including the next LF, at most kPieceLimit bytes, NUL-terminated. Gives
    // the piece's length, which may count NUL bytes inside it; 0 when no
    // piece was delivered.
    std::size_t ReadPiece(char* buffer);

    // Reads what the pieces would deliver, at most `capacity` bytes in one
    // go and without a terminator, for a reader that joins them anyway.
    // Gives the number of bytes; 0 only at the end.
    std::size_t Read(char* buffer, std::size_t capacity);

    // The end-of-file indication: set by the read that first finds no more
    // data (or hits Ctrl-Z or an error), never earlier.
    bool AtEnd() const { return atEnd_; }
    // A read failed for another reason than the end of the data.
    bool Failed() const { return failed_; }

    int Fd() const { return fd_.Get(); }
    UniqueFd TakeFd() { return std::move(fd_); }
    void Close() { fd_.Reset(); }

  private:
    bool Fill();
    int PeekByte();

    UniqueFd fd_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    bool stopped_ = false;  // Ctrl-Z or an error: nothing after this buffer
    unsigned char buffer_[kReadBufferSize];
};

class TextWriter {
  public:
    TextWriter() = default;
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Starts writing to `fd`, which the caller keeps owning.
    void Attach(int fd);
    void Detach();
    bool Attached() const { return fd_ >= 0; }

    // Writes `length` bytes, each LF as CR LF. The first failure is kept and
    // later writes are dropped; Flush reports it.
    void Write(const char* data, std::size_t length);

    // Writes out what is buffered. Gives 0, or 1 with Error() set.
    int Flush();
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }

  private:
    void Drain();

    int fd_ = -1;
    int error_ = 0;
    std::size_t used_ = 0;
    char buffer_[kWriteBufferSize];
};
