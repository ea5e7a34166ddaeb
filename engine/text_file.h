// The text-file layer: the engine's files are DOS text files, and Linux has
// no text mode, so the conversions happen here.
//
// Reading delivers each CR LF pair as one LF, keeps a CR that no LF follows,
// and stops for good at the byte 0x1A (Ctrl-Z). Writing stores every LF as
// CR LF and every other byte as it is. Both sides buffer; neither makes a
// system call per byte. This layer neither replaces files nor reports errors
// to the user: it only remembers that an error happened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "engine/file_system.h"
#include "engine/unique_fd.h"

class SiteFolder;

// One read gives at most 254 bytes and a terminating NUL.
inline constexpr std::size_t kPieceBufferSize = 255;
inline constexpr std::size_t kPieceLimit = kPieceBufferSize - 1;

// The layer's own buffers, both large: a 100 MB page written in 64 KiB
// writes took markedly longer to fsync than the same bytes written in large
// ones, and a history block that needs no conversion is written straight
// from where it was read.
inline constexpr std::size_t kReadBufferSize = 1024 * 1024;
inline constexpr std::size_t kWriteBufferSize = 1024 * 1024;

// Test seams: the writer drains once it holds `bytes` (at least 16, at most
// kWriteBufferSize), and the reader takes at most `bytes` at a time (at
// most kReadBufferSize), in reads of a quarter of that, so that a small
// file takes several calls. 0 restores the full buffer.
void SetWriteBufferLimit(std::size_t bytes);
void SetReadBufferLimit(std::size_t bytes);

class TextReader {
  public:
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // What follows the Ctrl-Z that ends the data. Ignored: as a text file
    // has it. Checked: the rest of the file is read too, and TextAfterEnd()
    // tells whether it held anything but Ctrl-Z, CR, LF, spaces and tabs,
    // which a file rewritten from what was delivered would lose.
    enum class AfterEnd { Ignored, Checked };

    // Opens the file `name` of `site` for reading. Gives 0, or 1 (errno set)
    // when the file is missing, cannot be read, is no regular file (a FIFO
    // or a device could block the run or never end), or lies outside the
    // site (EXDEV).
    int Open(const SiteFolder& site, const char* name, AfterEnd afterEnd = AfterEnd::Ignored);
    // Reads the file open as `fd` again from its start, as Open would.
    // Gives 0, or 1 (errno set) when it cannot go back there.
    int Reread(UniqueFd fd);

    // Reads one piece into `buffer` (kPieceBufferSize bytes): up to and
    // including the next LF, at most kPieceLimit bytes, NUL-terminated. Gives
    // the piece's length, which may count NUL bytes inside it; 0 when no
    // piece was delivered.
    std::size_t ReadPiece(char* buffer);

    // Reads what the pieces would deliver, at most `capacity` bytes in one
    // go and without a terminator, for a reader that joins them anyway.
    // Gives the number of bytes; 0 only at the end. With `withinBlock`, it
    // stops at the end of the block it has read from the file (but for the
    // LF of a CR there), so that the next block may go verbatim.
    std::size_t Read(char* buffer, std::size_t capacity, bool withinBlock = false);

    // As much of the block read from the file as writing back what reading
    // it delivers would give unchanged: up to the first LF without a CR
    // before it (the first byte of the file counts as following none); the
    // block already ends at a Ctrl-Z. A CR at the block's end stays for the
    // next read, which sees whether an LF follows. Gives an empty view,
    // taking nothing, where the next byte needs converting; a writer's
    // WriteVerbatim then gives the same bytes as Read and Write.
    std::string_view TakeVerbatim();

    // The end-of-file indication: set by the read that first finds no more
    // data (or hits Ctrl-Z or an error), never earlier.
    bool AtEnd() const { return atEnd_; }
    // A read failed for another reason than the end of the data.
    bool Failed() const { return failed_; }
    // The errno of that failure.
    int Error() const { return error_; }
    // With AfterEnd::Checked, once AtEnd(): text followed the end mark.
    bool TextAfterEnd() const { return textAfterEnd_; }

    int Fd() const { return fd_.Get(); }
    UniqueFd TakeFd() { return std::move(fd_); }
    void Close() { fd_.Reset(); }

  private:
    bool Fill();
    std::ptrdiff_t ReadBlock();
    int PeekByte();
    static bool OnlyEndMarks(const unsigned char* bytes, std::size_t length);
    void CheckRest();

    UniqueFd fd_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t nextLone_ = 0;  // no lone LF from where it was looked for up to here
    bool atEnd_ = false;
    bool failed_ = false;
    int error_ = 0;
    bool stopped_ = false;  // Ctrl-Z or an error: nothing after this buffer
    bool checkAfterEnd_ = false;
    bool textAfterEnd_ = false;
    unsigned char buffer_[kReadBufferSize];
    [[no_unique_address]] FileNameRoom room_;  // for the name Open opens
};

// Writes to one file, or to two at once: the text is encoded once and the
// same bytes go to both. Each file keeps its own first error. What is
// written is handed to the device as it goes, so that the final syncs find
// little left to do.
class TextWriter {
  public:
    TextWriter() = default;
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Starts writing to `fd`, which the caller keeps owning.
    void Attach(int fd);
    // From now on writes to `fd` as well; what was written before goes to
    // the first file only.
    void AttachSecond(int fd);
    void Detach();

    // Writes `length` bytes, each LF as CR LF. A file's first failure is
    // kept and later writes to it are dropped; Flush reports it.
    void Write(const char* data, std::size_t length);
    // Writes `bytes` as they are: bytes that read back as a text would be
    // written again (TextReader::TakeVerbatim).
    void WriteVerbatim(std::string_view bytes);

    // Writes out what is buffered. Gives 0, or 1 with Error() set, for the
    // first file; SecondFailed() tells the second's.
    int Flush();
    bool Failed() const { return files_[0].error != 0; }
    int Error() const { return files_[0].error; }
    bool SecondFailed() const { return files_[1].error != 0; }
    int SecondError() const { return files_[1].error; }

  private:
    struct File {
        int fd = -1;
        int error = 0;
        off_t written = 0;
        off_t started = 0;  // what the device was started on, from the file's start
    };
    void Drain();
    void WriteOut(File& file, const char* data, std::size_t length);
    void StartWriteBack(File& file);
    void WriteToAll(const char* data, std::size_t length);
    bool Writable() const;

    File files_[2];
    std::size_t used_ = 0;
    char buffer_[kWriteBufferSize];
};
