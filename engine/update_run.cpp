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
#include "engine/run.h"
#include "engine/site_encoding.h"
#include "engine/site_reach.h"
#include "engine/text_file.h"

namespace {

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
bool IsSiteFile(const SiteFolder& site, FileReplacement& page) {
    for (const char* name : {kOptionsFile, kPrefixFile, kPostfixFile}) {
        if (page.Replaces(site, name)) return true;
    }
    return false;
}

// Opens prefix.hpx and finds the site's encoding at its start. A prefix that
// cannot be opened declares nothing here; the copy reports it in its turn.
RunError OpenPrefix(Run& run, const SiteFolder& site, Prefix* prefix, PageEncoding* encoding) {
    *encoding = PageEncoding::Windows1252;
    TextReader& reader = run.reader;
    if (reader.Open(site, kPrefixFile)) {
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

// The typed entry in the site's encoding, into the run. False, with what
// does not fit in `overflow`, where either part is longer than the page
// takes: the entry is refused whole, since a cut would lose what was typed.
// Each is encoded and measured in one pass, and its length kept.
bool EncodeEntry(Run& run, const Entry& entry, PageEncoding encoding, EntryOverflow* overflow) {
    run.headlineLength = EncodeTypedText(entry.headline, encoding, run.headline, kHeadlineBytes,
                                         TypedBox::Headline, &overflow->headline);
    run.textLength = EncodeTypedText(entry.text, encoding, run.text, kTextBytes, TypedBox::Text,
                                     &overflow->text);
    return overflow->headline == 0 && overflow->text == 0;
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

RunError OpenPage(Run& run, const SiteFolder& site, PageEncoding encoding) {
    const OptionValue& path = run.options.pagePath;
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
    if (run.page.Prepare(site, name, FileReplacement::InPlace::Allowed,
                         FileReplacement::Reach::PageRules) != 0) {
        if (errno == EXDEV) return kPageOutsideError;
        return Because(kPageOpenError, Access::Write, errno);
    }
    if (IsSiteFile(site, run.page)) return kPageOpenError;
    // A page written in place gets nothing before the commit.
    if (!run.page.WritesInPlace()) run.stream.Attach(run.page.Fd());
    return kNoError;
}

// The box of the first new file whose writing failed, if any: the copy
// stops there, as every later write would fail too (a full disk).
RunError FailedWrite(const Run& run) {
    const TextWriter& stream = run.stream;
    if (run.page.WritesInPlace()) {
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
RunError PassOnPrefix(Run& run, TextWriter* stream) {
    TextReader& reader = run.reader;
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
RunError CopyPrefix(Run& run, const Prefix& prefix) {
    if (!prefix.open) {
        if (prefix.openError == EXDEV) return kPrefixOutsideError;
        return Because(kPrefixOpenError, Access::Read, prefix.openError);
    }
    if (!run.page.WritesInPlace()) return PassOnPrefix(run, &run.stream);
    if (const RunError error = PassOnPrefix(run, nullptr)) return error;
    run.prefix = run.reader.TakeFd();
    return kNoError;
}

// The history is never written in place: it is the only copy of the
// entries, and a failure or a kill in the middle would cut it. Gives 0, or
// 1 where no new file can be made beside it.
int PreparePostfix(Run& run, const SiteFolder& site) {
    if (run.postfix.Prepare(site, kPostfixFile, FileReplacement::InPlace::Refused,
                            FileReplacement::Reach::InsideSite) != 0) {
        return 1;
    }
    if (run.page.WritesInPlace()) {
        run.stream.Attach(run.postfix.Fd());
    } else {
        run.stream.AttachSecond(run.postfix.Fd());
    }
    return 0;
}

// Writes the list to the new files and empties it.
void PassOnLines(Run& run) {
    WriteLines(run.pieces, run.stream);
    ReleaseLines(run.pieces);
}

// Streams the entry and then the old postfix file into the new files: the
// page's, unless it is written in place, and the history's. A folder that
// admits no new history is told before the history is read.
RunError StreamHistory(Run& run, const SiteFolder& site) {
    TextReader& reader = run.reader;
    if (reader.Open(site, kPostfixFile, TextReader::AfterEnd::Checked)) {
        if (errno == EXDEV) return kPostfixOutsideError;
        return Because(kPostfixReadOpenError, Access::Read, errno);
    }
    if (PreparePostfix(run, site) != 0) return Because(kPostfixOpenError, Access::Write, errno);
    PassOnLines(run);
    while (!reader.AtEnd()) {
        if (const RunError error = FailedWrite(run)) return error;
        // Most blocks read back as they are written: straight from the
        // reader's buffer to both files.
        const std::string_view verbatim = reader.TakeVerbatim();
        if (!verbatim.empty()) {
            run.stream.WriteVerbatim(verbatim);
            continue;
        }
        const std::size_t used = reader.Read(run.historyBlock, kHistoryBlockSize, true);
        if (used == 0) continue;
        if (const RunError error = AppendLine(run.pieces, run.historyBlock, used)) return error;
        PassOnLines(run);
    }
    if (reader.Failed()) return Because(kPostfixReadError, Access::Read, reader.Error());
    // Rewritten, the history would end at its first Ctrl-Z for good.
    return reader.TextAfterEnd() ? kPostfixAfterEnd : kNoError;
}

RunError FinishPage(Run& run) {
    if (run.page.WritesInPlace()) return kNoError;
    if (run.stream.Flush() != 0) return Because(kPageWriteError, Access::Write, run.stream.Error());
    if (run.page.Finish() != 0) return Because(kPageWriteError, Access::Write, errno);
    return kNoError;
}

RunError FinishPostfix(Run& run) {
    TextWriter& stream = run.stream;
    const bool inPlacePage = run.page.WritesInPlace();
    RunError error = kNoError;
    if (inPlacePage ? stream.Flush() != 0 : stream.SecondFailed()) {
        error = Because(kPostfixWriteError, Access::Write,
                        inPlacePage ? stream.Error() : stream.SecondError());
    } else if (run.postfix.Finish() != 0) {
        error = Because(kPostfixWriteError, Access::Write, errno);
    }
    stream.Detach();
    return error;
}

// The page written in place, from what is on disk now: prefix.hpx as the
// run read it, then the history just put in place, which is exactly the
// page's tail. Nothing of it is held in memory but one buffer.
FileReplacement::CommitResult WritePageInPlace(Run& run) {
    using Result = FileReplacement::CommitResult;
    TextReader& reader = run.reader;
    TextWriter& stream = run.stream;
    const int page = run.page.BeginInPlace();
    if (page < 0 || reader.Reread(std::move(run.prefix)) != 0) return Result::NotReplaced;
    stream.Attach(page);
    if (PassOnPrefix(run, &stream)) return Result::NotReplaced;
    reader.Close();
    const int history = run.postfix.CommittedFd();
    for (long long at = 0;;) {
        const long got = ReadFileAt(history, run.historyBlock, kHistoryBlockSize, at);
        if (got < 0) return Result::NotReplaced;
        if (got == 0) break;
        stream.WriteVerbatim({run.historyBlock, static_cast<std::size_t>(got)});
        if (stream.Failed()) return Result::NotReplaced;
        at += got;
    }
    const bool flushed = stream.Flush() == 0;
    stream.Detach();
    if (!flushed) return Result::NotReplaced;
    return run.page.Commit();
}

// The history first: the page may lag behind the postfix file, never lead.
// Once the new history is in place the page follows it even when the sync
// failed, and the failure is told under the page's name: stopping there
// would leave a page without an entry that a second try would then repeat.
RunError CommitFiles(Run& run) {
    using Result = FileReplacement::CommitResult;
    const Result history = run.postfix.Commit();
    if (history == Result::NotReplaced) return Because(kPostfixWriteError, Access::Write, errno);
    const int historyError = errno;
    run.entryInHistory = true;
    const Result page = run.page.WritesInPlace() ? WritePageInPlace(run) : run.page.Commit();
    if (page != Result::Done) {
        // A write into the page in place keeps its failure in the stream.
        const int error = run.stream.Failed() ? run.stream.Error() : errno;
        return Because(kPageWriteError, Access::Write, error);
    }
    if (history != Result::Done) return Because(kPageWriteError, Access::Write, historyError);
    return kNoError;
}

// Ends every run, however it ends: no stream, temporary file, lock or piece
// outlives it.
class RunScope {
  public:
    explicit RunScope(Run& run) : run_(run) {}
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
    ~RunScope() {
        LetGoOfRun(run_);
        ReleaseLines(run_.pieces);
    }

  private:
    Run& run_;
};

// The steps of one run, each of which may end it. The site's encoding is
// read once, under the site lock, and what was typed is encoded in it.
RunError Update(Run& run, const SiteFolder& site, const Entry& entry, UpdateResult& result) {
    Prefix prefix;
    RunError error;
    if ((error = ReadOptions(run, site))) return error;
    if ((error = OpenPrefix(run, site, &prefix, &result.encoding))) return error;
    ReplaceOptionMarkers(run.options, result.encoding);
    if (!EncodeEntry(run, entry, result.encoding, &result.overflow)) {
        // Refused before anything is written, and no failure: the form
        // says which box is too long.
        result.tooLong = true;
        return kNoError;
    }
    if ((error = OpenPage(run, site, result.encoding))) return error;
    if ((error = CopyPrefix(run, prefix))) return error;
    if ((error = ComposeEntry(run.pieces, run.options, run.Headline(), run.Text()))) return error;
    if ((error = StreamHistory(run, site))) return error;
    if ((error = FinishPage(run))) return error;
    if ((error = FinishPostfix(run))) return error;
    return CommitFiles(run);
}

// The program's one run, static: a Run is too large for a stack, and its
// buffers are never taken from the heap.
Run& ProgramRun() {
    static Run run;
    return run;
}

}  // namespace

UpdateResult RunUpdate(const SiteFolder& site, const Entry& entry) {
    return RunUpdate(ProgramRun(), site, entry);
}

UpdateResult RunUpdate(Run& run, const SiteFolder& site, const Entry& entry) {
    run.entryInHistory = false;
    UpdateResult result;
    {
        RunScope scope(run);
        result.error = Update(run, site, entry, result);
    }
    result.entryInHistory = run.entryInHistory;
    const OptionValue& path = run.options.pagePath;
    result.pagePath = {path.Text(), path.Length()};
    return result;
}

void ShowRunError(const UpdateResult& result) {
    if (!result.error) return;
    ShowErrorBox(result.error, result.pagePath.data(), result.pagePath.size(), result.encoding);
}
