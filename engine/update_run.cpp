#include "engine/update_run.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/entry_composer.h"
#include "engine/error_box.h"
#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run_files.h"
#include "engine/site_encoding.h"
#include "engine/site_reach.h"
#include "engine/text_file.h"

namespace {

// The history streams through in blocks of this size, each appended, written
// to both new files and released: the run holds the entry and one block,
// whatever the history's size. Below the heap's threshold for mapping
// blocks of their own, so every block reuses the last one's memory.
constexpr std::size_t kHistoryBlockSize = 64 * 1024;

char g_historyBlock[kHistoryBlockSize];

// The entry in the site's encoding, as the composer takes it.
char g_headline[kHeadlineBytes + 1];
char g_text[kTextBytes + 1];

constexpr RunError kUtf16Prefix{
    "prefix.hpx is saved as UTF-16, which news updates cannot be written in! Save the site's "
    "files as UTF-8."};
constexpr RunError kPageOpenError{"There was an error opening %s for writing!"};
constexpr RunError kPageOutsideError{
    "%s lies outside the site folder and does not look like its page!"};
constexpr RunError kPageWriteError{"There was an error writing %s!"};
constexpr RunError kPrefixOpenError{"There was an error opening prefix.hpx for writing!"};
constexpr RunError kPrefixOutsideError{"prefix.hpx lies outside the site folder!"};
constexpr RunError kPrefixReadError{"There was an error reading prefix.hpx!"};
constexpr RunError kPostfixReadOpenError{"Could not read postfix.hpx for read!"};
constexpr RunError kPostfixOutsideError{"postfix.hpx lies outside the site folder!"};
constexpr RunError kPostfixReadError{"There was an error reading postfix.hpx!"};
constexpr RunError kPostfixAfterEnd{
    "postfix.hpx holds text after a Ctrl-Z, which an update would lose!"};
constexpr RunError kPostfixOpenError{"Could not read postfix.hpx for write!"};
constexpr RunError kPostfixWriteError{"Could not write postfix.hpx!"};

// The most of prefix.hpx a page takes: a page's head is never that large,
// and a larger file is no head but a mistake, or a sparse file of
// terabytes that takes no disk and would be copied for hours.
constexpr long long kMaxPrefixBytes = 64LL * 1024 * 1024;

// What a run knows of prefix.hpx before it copies it: the file is opened
// once, for its encoding and then for the copy.
struct Prefix {
    bool open = false;
    int openError = 0;
};

// True when the page would overwrite one of the site's own input files.
bool IsSiteFile(FileReplacement& page) {
    for (const char* name : {kOptionsFile, kPrefixFile, kPostfixFile}) {
        if (page.Replaces(name)) return true;
    }
    return false;
}

// Opens prefix.hpx and finds the site's encoding at its start. A prefix that
// cannot be opened declares nothing here; the copy reports it in its turn.
RunError OpenPrefix(Prefix* prefix, PageEncoding* encoding) {
    *encoding = PageEncoding::Windows1252;
    TextReader& reader = runFiles.reader;
    if (reader.Open(kPrefixFile)) {
        prefix->openError = errno;
        return kNoError;
    }
    prefix->open = true;
    const long long size = OpenFileSize(reader.Fd());
    if (size < 0) return Because(kPrefixOpenError, Access::Read, errno);
    if (size > kMaxPrefixBytes) return kPrefixReadError;
    // An encoding guessed from a start that could not be read would name
    // another page and put other bytes into the history for good.
    if (PrescanFile(reader.Fd(), encoding) != 0) {
        return Because(kPrefixReadError, Access::Read, errno);
    }
    return *encoding == PageEncoding::Utf16 ? kUtf16Prefix : kNoError;
}

// Stands for an entry too long for the page, which the form reports.
constexpr RunError kTooLong{"The entry is too long for the page."};

EntryOverflow g_overflow;

// The typed entry in the site's encoding; refused whole where either part
// is longer than the page takes, since a cut would lose what was typed.
RunError EncodeEntry(const Entry& entry, PageEncoding encoding) {
    g_overflow.headline =
        CharactersPastLimit(entry.headline, encoding, kHeadlineBytes, TypedBox::Headline);
    g_overflow.text = CharactersPastLimit(entry.text, encoding, kTextBytes);
    if (g_overflow.headline > 0 || g_overflow.text > 0) return kTooLong;
    EncodeTypedText(entry.headline, encoding, g_headline, kHeadlineBytes, TypedBox::Headline);
    EncodeTypedText(entry.text, encoding, g_text, kTextBytes);
    return kNoError;
}

// Whether every character of the page path has a name, so that only its
// length can have kept it from being one.
bool NamesEveryCharacter(const char* path, std::size_t length, PageEncoding encoding) {
    if (encoding == PageEncoding::Utf8) return IsValidUtf8(path, length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t codePoint = 0;
        if (!Windows1252ToUnicode(static_cast<unsigned char>(path[i]), &codePoint)) return false;
    }
    return true;
}

RunError OpenPage(PageEncoding encoding) {
    const OptionValue& path = options.pagePath;
    // The path is in the site's encoding; the file layer names files its way.
    // A control character in it is a stray from a transfer or an editor
    // (news.html CR, as FTP's ASCII mode leaves it), an invisible or
    // reordering one makes a name the user cannot see: never a name meant.
    char name[kFileNameSize];
    std::size_t nameLength = 0;
    if (path.Length() == 0) return kPageOpenError;
    if (PageFileName(path.Text(), path.Length(), encoding, name, sizeof name, &nameLength) != 0) {
        // Longer than any name the system takes: its own refusal.
        if (NamesEveryCharacter(path.Text(), path.Length(), encoding)) {
            return Because(kPageOpenError, Access::Write, ENAMETOOLONG);
        }
        return kPageOpenError;
    }
    if (HoldsUnseenCharacter({name, nameLength})) return kPageOpenError;
    if (runFiles.page.Prepare(name, FileReplacement::InPlace::Allowed,
                              FileReplacement::Reach::PageRules) != 0) {
        if (errno == EXDEV) return kPageOutsideError;
        return Because(kPageOpenError, Access::Write, errno);
    }
    if (IsSiteFile(runFiles.page)) return kPageOpenError;
    // A page written in place gets nothing before the commit.
    if (!runFiles.page.WritesInPlace()) runFiles.stream.Attach(runFiles.page.Fd());
    return kNoError;
}

// The box of the first new file whose writing failed, if any: the copy
// stops there, as every later write would fail too (a full disk).
RunError FailedWrite() {
    const TextWriter& stream = runFiles.stream;
    if (runFiles.page.WritesInPlace()) {
        return stream.Failed() ? Because(kPostfixWriteError, Access::Write, stream.Error())
                               : kNoError;
    }
    if (stream.Failed()) return Because(kPageWriteError, Access::Write, stream.Error());
    return stream.SecondFailed() ? Because(kPostfixWriteError, Access::Write, stream.SecondError())
                                 : kNoError;
}

// Copies the prefix file to `stream`, or only reads it through where
// `stream` is null, to its end or its first failure. The prefix file never
// passes through the line list.
RunError PassOnPrefix(TextWriter* stream) {
    TextReader& reader = runFiles.reader;
    char piece[kPieceBufferSize];
    long long copied = 0;
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        copied += static_cast<long long>(length);
        // It may have grown since its size was looked at.
        if (copied > kMaxPrefixBytes) return kPrefixReadError;
        if (stream == nullptr || length == 0) continue;
        stream->Write(piece, length);
        if (stream->Failed()) return Because(kPageWriteError, Access::Write, stream->Error());
    }
    return reader.Failed() ? Because(kPrefixReadError, Access::Read, reader.Error()) : kNoError;
}

// For a page written in place the prefix is read through for its errors
// now, and kept open to be copied again at the commit.
RunError CopyPrefix(const Prefix& prefix) {
    if (!prefix.open) {
        if (prefix.openError == EXDEV) return kPrefixOutsideError;
        return Because(kPrefixOpenError, Access::Read, prefix.openError);
    }
    if (!runFiles.page.WritesInPlace()) return PassOnPrefix(&runFiles.stream);
    if (const RunError error = PassOnPrefix(nullptr)) return error;
    runFiles.prefix = runFiles.reader.TakeFd();
    return kNoError;
}

// The history is never written in place: it is the only copy of the
// entries, and a failure or a kill in the middle would cut it. Gives 0, or
// 1 where no new file can be made beside it.
int PreparePostfix() {
    if (runFiles.postfix.Prepare(kPostfixFile, FileReplacement::InPlace::Refused,
                                 FileReplacement::Reach::InsideSite) != 0) {
        return 1;
    }
    if (runFiles.page.WritesInPlace()) {
        runFiles.stream.Attach(runFiles.postfix.Fd());
    } else {
        runFiles.stream.AttachSecond(runFiles.postfix.Fd());
    }
    return 0;
}

// Writes the list to the new files and empties it.
void PassOnLines() {
    WriteLines(runFiles.stream);
    ReleaseLines();
}

// Streams the entry and then the old postfix file into the new files: the
// page's, unless it is written in place, and the history's. A folder that
// admits no new history is told before the history is read.
RunError StreamHistory() {
    TextReader& reader = runFiles.reader;
    if (reader.Open(kPostfixFile, TextReader::AfterEnd::Checked)) {
        if (errno == EXDEV) return kPostfixOutsideError;
        return Because(kPostfixReadOpenError, Access::Read, errno);
    }
    if (PreparePostfix() != 0) return Because(kPostfixOpenError, Access::Write, errno);
    PassOnLines();
    while (!reader.AtEnd()) {
        if (const RunError error = FailedWrite()) return error;
        // Most blocks read back as they are written: straight from the
        // reader's buffer to both files.
        const std::string_view verbatim = reader.TakeVerbatim();
        if (!verbatim.empty()) {
            runFiles.stream.WriteVerbatim(verbatim);
            continue;
        }
        const std::size_t used = reader.Read(g_historyBlock, kHistoryBlockSize, true);
        if (used == 0) continue;
        if (const RunError error = AppendLine(g_historyBlock, used)) return error;
        PassOnLines();
    }
    if (reader.Failed()) return Because(kPostfixReadError, Access::Read, reader.Error());
    // Rewritten, the history would end at its first Ctrl-Z for good.
    return reader.TextAfterEnd() ? kPostfixAfterEnd : kNoError;
}

RunError FinishPage() {
    if (runFiles.page.WritesInPlace()) return kNoError;
    if (runFiles.stream.Flush() != 0) {
        return Because(kPageWriteError, Access::Write, runFiles.stream.Error());
    }
    if (runFiles.page.Finish() != 0) return Because(kPageWriteError, Access::Write, errno);
    return kNoError;
}

RunError FinishPostfix() {
    TextWriter& stream = runFiles.stream;
    const bool inPlacePage = runFiles.page.WritesInPlace();
    RunError error = kNoError;
    if (inPlacePage ? stream.Flush() != 0 : stream.SecondFailed()) {
        error = Because(kPostfixWriteError, Access::Write,
                        inPlacePage ? stream.Error() : stream.SecondError());
    } else if (runFiles.postfix.Finish() != 0) {
        error = Because(kPostfixWriteError, Access::Write, errno);
    }
    stream.Detach();
    return error;
}

// The page written in place, from what is on disk now: prefix.hpx as the
// run read it, then the history just put in place, which is exactly the
// page's tail. Nothing of it is held in memory but one buffer.
FileReplacement::CommitResult WritePageInPlace() {
    using Result = FileReplacement::CommitResult;
    TextReader& reader = runFiles.reader;
    TextWriter& stream = runFiles.stream;
    const int page = runFiles.page.BeginInPlace();
    if (page < 0 || reader.Reread(std::move(runFiles.prefix)) != 0) return Result::NotReplaced;
    stream.Attach(page);
    if (PassOnPrefix(&stream)) return Result::NotReplaced;
    reader.Close();
    const int history = runFiles.postfix.CommittedFd();
    for (long long at = 0;;) {
        const long got = ReadFileAt(history, g_historyBlock, kHistoryBlockSize, at);
        if (got < 0) return Result::NotReplaced;
        if (got == 0) break;
        stream.WriteVerbatim({g_historyBlock, static_cast<std::size_t>(got)});
        if (stream.Failed()) return Result::NotReplaced;
        at += got;
    }
    const bool flushed = stream.Flush() == 0;
    stream.Detach();
    if (!flushed) return Result::NotReplaced;
    return runFiles.page.Commit();
}

// Whether the current or last run put its entry into postfix.hpx.
bool g_entryInHistory = false;

// The history first: the page may lag behind the postfix file, never lead.
// Once the new history is in place the page follows it even when the sync
// failed, and the failure is told under the page's name: stopping there
// would leave a page without an entry that a second try would then repeat.
RunError CommitFiles() {
    using Result = FileReplacement::CommitResult;
    const Result history = runFiles.postfix.Commit();
    if (history == Result::NotReplaced) return Because(kPostfixWriteError, Access::Write, errno);
    const int historyError = errno;
    g_entryInHistory = true;
    const Result page = runFiles.page.WritesInPlace() ? WritePageInPlace() : runFiles.page.Commit();
    if (page != Result::Done) {
        // A write into the page in place keeps its failure in the stream.
        const int error = runFiles.stream.Failed() ? runFiles.stream.Error() : errno;
        return Because(kPageWriteError, Access::Write, error);
    }
    if (history != Result::Done) return Because(kPageWriteError, Access::Write, historyError);
    return kNoError;
}

// Ends every run, however it ends: no stream, temporary file, lock or piece
// outlives it.
struct RunScope {
    RunScope() = default;
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    ~RunScope() {
        LetGoOfRun();
        ReleaseLines();
    }
};

// The steps of one run, each of which may end it. The site's encoding is
// read once, under the site lock, and what was typed is encoded in it.
RunError Update(const Entry& entry, PageEncoding* encoding) {
    Prefix prefix;
    RunError error;
    if ((error = ReadOptions())) return error;
    if ((error = OpenPrefix(&prefix, encoding))) return error;
    ReplaceOptionMarkers(*encoding);
    if ((error = EncodeEntry(entry, *encoding))) return error;
    if ((error = OpenPage(*encoding))) return error;
    if ((error = CopyPrefix(prefix))) return error;
    if ((error = ComposeEntry(g_headline, g_text))) return error;
    if ((error = StreamHistory())) return error;
    if ((error = FinishPage())) return error;
    if ((error = FinishPostfix())) return error;
    return CommitFiles();
}

}  // namespace

bool EntryInHistory() {
    return g_entryInHistory;
}

EntryOverflow LastEntryOverflow() {
    return g_overflow;
}

int RunUpdate(const Entry& entry) {
    g_entryInHistory = false;
    g_overflow = {};
    PageEncoding encoding = PageEncoding::Windows1252;
    RunError error;
    {
        RunScope scope;
        error = Update(entry, &encoding);
    }
    if (!error) return kUpdateDone;
    if (error.message == kTooLong.message) return kEntryTooLong;
    // Shown only now that the run holds nothing.
    ShowErrorBox(error, options.pagePath.Text(), options.pagePath.Length(), encoding);
    return kUpdateFailed;
}
