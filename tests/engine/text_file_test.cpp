#include "engine/text_file.h"

#include <fcntl.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "site_fixture.h"

#ifndef O_BINARY
#define O_BINARY 0  // Windows' C runtime would turn each LF into CR LF itself
#endif

namespace {

struct ReadResult {
    std::vector<std::string> pieces;
    int readsAfterLastPiece;  // reads that gave no piece before the end was signalled
};

// Reads the way the engine's loops do: until the end-of-file indication.
ReadResult ReadAll(const std::string& name) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    EXPECT_EQ(reader.Open(TestSite(), name.c_str()), 0);
    ReadResult result{{}, 0};
    char buffer[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(buffer);
        EXPECT_EQ(buffer[length], '\0');
        if (length > 0) {
            result.pieces.emplace_back(buffer, length);
            result.readsAfterLastPiece = 0;
        } else {
            ++result.readsAfterLastPiece;
        }
    }
    EXPECT_FALSE(reader.Failed());
    return result;
}

// Reads in blocks of `capacity` bytes, as the postfix is gathered.
std::string ReadBlocks(const std::string& name, std::size_t capacity) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    EXPECT_EQ(reader.Open(TestSite(), name.c_str()), 0);
    std::vector<char> block(capacity);
    std::string joined;
    while (!reader.AtEnd()) joined.append(block.data(), reader.Read(block.data(), capacity));
    EXPECT_FALSE(reader.Failed());
    return joined;
}

std::string Join(const std::vector<std::string>& pieces) {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    return joined;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> pieces;
    int emptyReads;
};

}  // namespace

TEST_F(SiteTest, ReaderDeliversPiecesAsTextMode) {
    const std::string x254(254, 'x');
    const std::string y600(600, 'y');
    const ReadCase cases[] = {
        {"CR LF line ends", "ab\r\ncd\r\n", {"ab\n", "cd\n"}, 1},
        {"bare LF line ends", "ab\ncd\n", {"ab\n", "cd\n"}, 1},
        {"lone CR stays", "a\rb\r\n", {"a\rb\n"}, 1},
        {"CR CR LF keeps the first CR", "a\r\r\nb", {"a\r\n", "b"}, 0},
        {"CR at the end of the file", "ab\r", {"ab\r"}, 0},
        {"last line without line end", "ab\ncd", {"ab\n", "cd"}, 0},
        {"empty file", "", {}, 1},
        {"Ctrl-Z ends the data",
         "ab\ncd\x1A"
         "ef\n",
         {"ab\n", "cd"},
         0},
        {"Ctrl-Z at a line start",
         "ab\n\x1A"
         "cd\n",
         {"ab\n"},
         1},
        {"CR before Ctrl-Z", "ab\r\x1A\n", {"ab\r"}, 0},
        {"NUL bytes pass through",
         std::string("a\0b\n\0", 5),
         {std::string("a\0b\n", 4), std::string("\0", 1)},
         0},
        {"254 characters and a line feed", x254 + "\r\n", {x254, "\n"}, 1},
        {"600 characters",
         y600 + "\r\n",
         {y600.substr(0, 254), y600.substr(254, 254), y600.substr(508) + "\n"},
         1},
        {"253 characters and CR LF", x254.substr(1) + "\r\nz", {x254.substr(1) + "\n", "z"}, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("in.txt", c.bytes);
        const ReadResult result = ReadAll("in.txt");
        EXPECT_EQ(result.pieces, c.pieces);
        EXPECT_EQ(result.readsAfterLastPiece, c.emptyReads);
        // Blocks deliver the same bytes, also when a block ends inside a CR LF.
        for (const std::size_t capacity : {1u, 2u, 3u, 64u * 1024u}) {
            EXPECT_EQ(ReadBlocks("in.txt", capacity), Join(c.pieces)) << capacity;
        }
    }
}

TEST_F(SiteTest, ReaderHandlesCrLfAcrossItsBuffer) {
    // A CR as the last byte of one buffer fill and its LF as the first of the
    // next must still make one line feed.
    std::string bytes;
    while (bytes.size() < 64 * 1024 - 1) bytes += "abcdefg\r\n";
    bytes.resize(64 * 1024 - 1);
    bytes += "\r\nend";
    WriteFileBytes("in.txt", bytes);
    const std::string joined = Join(ReadAll("in.txt").pieces);
    std::string expected;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        expected += bytes[i];
    }
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(joined.substr(joined.size() - 4), "\nend");
    EXPECT_EQ(ReadBlocks("in.txt", 256 * 1024), expected);
}

#ifndef _WIN32
// Not on Windows: no FIFOs; tests/win32 refuses a directory and a device.
TEST_F(SiteTest, ReaderRefusesWhatIsNoRegularFile) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    EXPECT_EQ(reader.Open(TestSite(), "missing.txt"), 1);
    ASSERT_EQ(RunShell("mkdir adir && mkfifo afifo"), 0);
    EXPECT_EQ(reader.Open(TestSite(), "adir"), 1);
    EXPECT_EQ(reader.Open(TestSite(), "afifo"), 1);  // must not wait for a writer
}
#endif

#ifndef _WIN32
// Not on Windows: no O_DIRECTORY descriptors to read from.
TEST_F(SiteTest, ReaderReportsAReadError) {
    // Reading a directory through an fd fails with EISDIR: a read error that
    // is not the end of the file.
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    WriteFileBytes("in.txt", "abc\n");
    ASSERT_EQ(reader.Open(TestSite(), "in.txt"), 0);
    const int dirFd = ::open(SiteDir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    ASSERT_GE(::dup2(dirFd, reader.Fd()), 0);
    ::close(dirFd);
    char buffer[kPieceBufferSize];
    EXPECT_EQ(reader.ReadPiece(buffer), 0u);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(reader.Failed());
}
#endif

TEST_F(SiteTest, WriterStoresLineFeedsAsCrLf) {
    const int fd = ::open(At("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
    ASSERT_GE(fd, 0);
    {
        static TextWriter writer;
        writer.Attach(fd);
        writer.Write("a\nb\r\n", 5);
        writer.Write("", 0);
        writer.Write("\n\n", 2);
        writer.Write(std::string("x\0y\r", 4).data(), 4);
        std::string big(200000, 'q');
        big[100000] = '\n';
        writer.Write(big.data(), big.size());
        EXPECT_EQ(writer.Flush(), 0);
        writer.Detach();
    }
    ::close(fd);
    std::string big(200000, 'q');
    big.replace(100000, 1, "\r\n");
    EXPECT_EQ(ReadFileBytes("out.txt"), std::string("a\r\nb\r\r\n\r\n\r\nx\0y\r", 15) + big);
}

TEST_F(SiteTest, WriterKeepsCrLfWholeAtTheEndOfItsBuffer) {
    // An LF that falls on the buffer's last byte or just past it must still
    // come out as CR LF, with nothing lost or doubled.
    static TextWriter writer;
    for (const std::size_t before :
         {kWriteBufferSize - 2, kWriteBufferSize - 1, kWriteBufferSize}) {
        SCOPED_TRACE(before);
        const int fd = ::open(At("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
        ASSERT_GE(fd, 0);
        const std::string filler(before, 'f');
        writer.Attach(fd);
        writer.Write(filler.data(), filler.size());
        writer.Write("\nz\n", 3);
        EXPECT_EQ(writer.Flush(), 0);
        writer.Detach();
        ::close(fd);
        EXPECT_EQ(ReadFileBytes("out.txt"), filler + "\r\nz\r\n");
    }
}

#ifndef _WIN32
// Not on Windows: no /dev/full.
TEST_F(SiteTest, WriterReportsAFailedWrite) {
    static TextWriter writer;
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    writer.Attach(fd);
    writer.Write("abc\n", 4);
    EXPECT_EQ(writer.Flush(), 1);
    EXPECT_EQ(writer.Error(), ENOSPC);
    writer.Detach();
    ::close(fd);
}

// The second file gets what is written after it joins, the same bytes as
// the first, and a failure of either leaves the other written whole.
TEST_F(SiteTest, WriterWritesTwoFilesAtOnceEachWithItsOwnError) {
    struct Case {
        const char* name;
        const char* first;  // a file name, or "/dev/full"
        const char* second;
        int flush;  // Flush's result: the first file's
        bool secondFailed;
    };
    const Case cases[] = {
        {"both written", "one.txt", "two.txt", 0, false},
        {"the first fails", "/dev/full", "two.txt", 1, false},
        {"the second fails", "one.txt", "/dev/full", 0, true},
    };
    static TextWriter writer;
    // More than one buffer, so that both files take several writes.
    std::string text(2 * kWriteBufferSize + 3, 't');
    text[kWriteBufferSize - 1] = '\n';
    std::string stored = text;
    stored.replace(kWriteBufferSize - 1, 1, "\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(At("one.txt").c_str());
        ::unlink(At("two.txt").c_str());
        const int first = ::open(At(c.first).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int second = ::open(At(c.second).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        writer.Attach(first);
        writer.Write("head\n", 5);
        writer.AttachSecond(second);
        writer.Write(text.data(), text.size());
        EXPECT_EQ(writer.Flush(), c.flush);
        EXPECT_EQ(writer.Failed(), c.flush != 0);
        EXPECT_EQ(writer.SecondFailed(), c.secondFailed);
        writer.Detach();
        ::close(first);
        ::close(second);
        if (c.flush == 0) {
            EXPECT_EQ(ReadFileBytes("one.txt"), "head\r\n" + stored);
        }
        if (!c.secondFailed) {
            EXPECT_EQ(ReadFileBytes("two.txt"), stored);
        }
    }
}
#endif

namespace {

// Copies file `from` to `to` through the text layer, the way the history
// goes: with `verbatim`, blocks that read back as they are go straight to
// the writer, the rest (and everything without it) is read and written
// with the conversions.
void CopyText(const std::string& from, const std::string& to, bool verbatim) {
    // A megabyte of buffer: on the heap, not on a Windows thread's small stack.
    const auto ownedReader = std::make_unique<TextReader>();
    TextReader& reader = *ownedReader;
    ASSERT_EQ(reader.Open(TestSite(), from.c_str()), 0);
    const int fd = ::open(SiteTest::At(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
    ASSERT_GE(fd, 0);
    static TextWriter writer;
    writer.Attach(fd);
    std::vector<char> block(64 * 1024);
    while (!reader.AtEnd()) {
        if (verbatim) {
            const std::string_view bytes = reader.TakeVerbatim();
            if (!bytes.empty()) {
                writer.WriteVerbatim(bytes);
                continue;
            }
        }
        writer.Write(block.data(), reader.Read(block.data(), block.size(), verbatim));
    }
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(writer.Flush(), 0);
    ::close(fd);
}

// What a text gives when it is read and written again, worked out byte by
// byte apart from the text layer: it ends at the first Ctrl-Z, and every LF
// without a CR right before it gets one.
std::string ReadAndWrittenAgain(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && text[i] != '\x1a'; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

// The blocks that skip the conversions give every byte that the conversions
// give: random texts of CR, LF, Ctrl-Z, NUL, high bytes and letters, in
// lines of every length, several read buffers long, against the path that
// converts every block and against the rule worked out apart; and a few
// shapes at the buffer's edge.
TEST_F(SiteTest, VerbatimBlocksGiveWhatTheConversionsGive) {
    std::vector<std::pair<std::string, std::string>> texts;
    const std::size_t kBuffer = kReadBufferSize;
    const std::string line(kBuffer - 1, 'x');
    texts.push_back({"CR LF across the buffer's edge", line + "\r\n" + line});
    texts.push_back({"a CR alone at the edge", line + "\ry" + line});
    texts.push_back({"CR CR LF at the edge", std::string(kBuffer - 2, 'x') + "\r\r\n" + line});
    texts.push_back({"an LF right after the edge", std::string(kBuffer, 'x') + "\nmore\r\n"});
    texts.push_back({"an LF first of all", "\nfirst\r\n" + line + line});
    texts.push_back({"a DOS end mark", line + "\r\nlast\r\n\x1a"});
    texts.push_back({"text after a Ctrl-Z", line + "\r\nlast\r\n\x1agone\r\n"});
    unsigned seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 24; ++round) {
        std::string text;
        const std::size_t size = 3 * kBuffer + next() * 8;
        // Mostly CR LF lines of mixed lengths; now and then a lone LF, a lone
        // CR, NUL, high bytes, and (in a few rounds) a Ctrl-Z.
        while (text.size() < size) {
            const unsigned pick = next() % 1000;
            if (pick < 900) {
                text.append(next() % (round % 3 == 0 ? 300 : 60),
                            static_cast<char>('a' + pick % 26));
                text += "\r\n";
            } else if (pick < 930) {
                text += round % 2 == 0 ? "\n" : "\r\n";
            } else if (pick < 960) {
                text += '\r';
            } else if (pick < 980) {
                text += std::string("\0\x80\xff\xe9", 4);
            } else if (round % 5 == 0 && pick < 982) {
                text += '\x1a';
            }
        }
        texts.push_back({"random round " + std::to_string(round), text});
    }
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        WriteFileBytes("in.txt", text);
        CopyText("in.txt", "converted.txt", false);
        const std::string converted = ReadFileBytes("converted.txt");
        // Both paths read through the same reader: held to the rule itself,
        // so that a block read wrongly cannot pass for both.
        EXPECT_TRUE(converted == ReadAndWrittenAgain(text))
            << "the converted copy is not the text read and written again";
        // The whole buffer, and a small one that most runs outgrow, so that
        // they are written from where they were read.
        for (const std::size_t limit : {std::size_t{0}, std::size_t{4096}}) {
            SetWriteBufferLimit(limit);
            CopyText("in.txt", "verbatim.txt", true);
            SetWriteBufferLimit(0);
            EXPECT_TRUE(ReadFileBytes("verbatim.txt") == converted)
                << "the verbatim copy differs from the converted one, write buffer " << limit;
        }
    }
}
