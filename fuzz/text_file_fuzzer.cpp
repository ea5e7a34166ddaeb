// The text-file layer: bytes written through TextWriter come out with each LF
// as CR LF, and TextReader gives them back as the reading rules say, in
// pieces and in blocks. The first byte steers the run: bit 0
// puts filler in front so that the fuzzed bytes straddle the end of the
// reader's and the writer's buffers, the rest sets the size of the writes and
// of the blocks read. The writer reads the fuzzer's buffer in place.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "engine/text_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads `name` the way the engine's loops do and checks every piece.
std::string ReadAllPieces(const char* name) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    FUZZ_CHECK(reader.Open(EnterSandbox(), name) == 0, name);
    // Exactly the documented size on the heap: a byte past it is a finding.
    const std::unique_ptr<char[]> piece(new char[kPieceBufferSize]);
    std::string delivered;
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece.get());
        FUZZ_CHECK(length <= kPieceLimit, "piece too long");
        FUZZ_CHECK(piece[length] == '\0', "piece not terminated");
        if (length == 0) {
            FUZZ_CHECK(reader.AtEnd(), "empty piece before the end");
            break;
        }
        const void* lf = std::memchr(piece.get(), '\n', length);
        FUZZ_CHECK(lf == nullptr || lf == piece.get() + length - 1, "LF inside a piece");
        FUZZ_CHECK(lf == nullptr || length == kPieceLimit || !reader.AtEnd(),
                   "end signalled before the read that finds no data");
        FUZZ_CHECK(lf != nullptr || length == kPieceLimit || reader.AtEnd(),
                   "piece cut short without a reason");
        delivered.append(piece.get(), length);
    }
    FUZZ_CHECK(!reader.Failed(), "read failed");
    return delivered;
}
// Reads `name` in blocks of `capacity` bytes, as the postfix is gathered.
std::string ReadAllBlocks(const char* name, std::size_t capacity) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    FUZZ_CHECK(reader.Open(EnterSandbox(), name) == 0, name);
    const std::unique_ptr<char[]> block(new char[capacity]);
    std::string delivered;
    while (!reader.AtEnd()) {
        const std::size_t length = reader.Read(block.get(), capacity);
        FUZZ_CHECK(length <= capacity, "block too long");
        FUZZ_CHECK(length == capacity || reader.AtEnd(), "block cut short before the end");
        delivered.append(block.get(), length);
    }
    FUZZ_CHECK(!reader.Failed(), "read failed");
    return delivered;
}
// Copies `from` to `to` as the history goes: verbatim where a block reads
// back as it is, else read (within the block) and written with the
// conversions. Gives the bytes written.
std::string CopyAsHistory(const char* from, const char* to, std::size_t capacity) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    FUZZ_CHECK(reader.Open(EnterSandbox(), from) == 0, from);
    const int fd = ::open(InSandbox(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, to);
    static TextWriter writer;
    writer.Attach(fd);
    const std::unique_ptr<char[]> block(new char[capacity]);
    while (!reader.AtEnd()) {
        const std::string_view verbatim = reader.TakeVerbatim();
        if (!verbatim.empty()) {
            writer.WriteVerbatim(verbatim);
            continue;
        }
        writer.Write(block.get(), reader.Read(block.get(), capacity, true));
    }
    FUZZ_CHECK(!reader.Failed(), "read failed");
    FUZZ_CHECK(writer.Flush() == 0, "flush");
    writer.Detach();
    FUZZ_CHECK(::close(fd) == 0, "close");
    return ReadFileBytes(InSandbox(to));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    EnterSandbox();
    const std::uint8_t control = data[0];
    const char* payload = reinterpret_cast<const char*>(data + 1);
    std::size_t payloadSize = size - 1;
    // Filler puts the payload just before the end of each side's buffer.
    std::size_t readFiller = 0;
    std::size_t writeFiller = 0;
    if ((control & 1) && payloadSize > 0) {
        const std::size_t offset = 1 + static_cast<std::uint8_t>(payload[0]);
        readFiller = kReadBufferSize - offset;
        writeFiller = kWriteBufferSize - offset;
        ++payload;
        --payloadSize;
    }
    const std::size_t chunk = (control >> 1) + 1u;
    const std::string payloadText(payload, payloadSize);

    {
        const int fd = ::open(InSandbox("written.txt").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FUZZ_CHECK(fd >= 0, "open written.txt");
        static TextWriter writer;
        writer.Attach(fd);
        const std::string filler(writeFiller, 'x');
        writer.Write(filler.data(), filler.size());
        for (std::size_t at = 0; at < payloadSize; at += chunk) {
            writer.Write(payload + at, std::min(chunk, payloadSize - at));
        }
        FUZZ_CHECK(writer.Flush() == 0, "flush");
        writer.Detach();
        FUZZ_CHECK(::close(fd) == 0, "close");
    }
    const std::string written = ReadFileBytes(InSandbox("written.txt"));
    FUZZ_CHECK(written.size() >= writeFiller &&
                   written.compare(0, writeFiller, std::string(writeFiller, 'x')) == 0 &&
                   written.compare(writeFiller, std::string::npos, ModelEncode(payloadText)) == 0,
               "writer output");

    // Reading what was written gives the text back, up to a Ctrl-Z.
    const std::string back = ReadAllBlocks("written.txt", kReadBufferSize);
    FUZZ_CHECK(back.size() >= writeFiller &&
                   back.compare(writeFiller, std::string::npos,
                                payloadText.substr(0, payloadText.find('\x1a'))) == 0,
               "round trip");

    // Reading the bytes themselves follows the reading rules.
    const std::string text = std::string(readFiller, 'x') + payloadText;
    WriteBytes("raw.txt", text.data(), text.size());
    const std::string decoded = ModelDecode(text);
    FUZZ_CHECK(ReadAllPieces("raw.txt") == decoded, "reader output");
    FUZZ_CHECK(ReadAllBlocks("raw.txt", chunk) == decoded, "block reader output");

    // A history read and written back: whatever goes verbatim, the bytes are
    // the round trip's, the reading rules then the writing rules.
    FUZZ_CHECK(CopyAsHistory("raw.txt", "copied.txt", chunk) == ModelEncode(decoded),
               "history copy");
    return 0;
}
