#include "engine/update_run.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "engine/entry_composer.h"
#include "engine/error_box.h"
#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run_files.h"
#include "engine/site_encoding.h"
#include "engine/text_file.h"

namespace {

// The history streams through in blocks of this size, each appended, written
// to both new files and released: the run holds the entry and one block,
// whatever the history's size. Below the heap's threshold for mapping
// blocks of their own, so every block reuses the last one's memory.
constexpr std::size_t kHistoryBlockSize = 64 * 1024;

char g_historyBlock[kHistoryBlockSize];

constexpr const char kPageOpenError[] = "There was an error opening %s for writing!";
constexpr const char kPageWriteError[] = "There was an error writing %s!";
constexpr const char kPostfixOpenError[] = "Could not read postfix.hpx for write!";
constexpr const char kPostfixWriteError[] = "Could not write postfix.hpx!";
constexpr const char kPostfixOutsideError[] = "postfix.hpx lies outside the site folder!";
constexpr const char kPageOutsideError[] =
    "%s lies outside the site folder and does not look like its page!";

void ShowPageError(const char* format) {
    ShowErrorBox(format, options.pagePath.Text(), options.pagePath.Length());
}

// True when the page would overwrite one of the site's own input files.
bool IsSiteFile(const FileReplacement& page) {
    for (const char* name : {kOptionsFile, kPrefixFile, kPostfixFile}) {
        if (ReplacesFile(page, name)) return true;
    }
    return false;
}

// A control character in a page path is a stray from a transfer or an
// editor (news.html CR, as FTP's ASCII mode leaves it), never a name the
// user meant. A NUL cannot be passed on as a name at all.
bool HoldsControl(const char* path, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

int OpenPage() {
    const OptionValue& path = options.pagePath;
    // The path is in the site's encoding; the file layer names files its way.
    char name[kFileNameSize];
    std::size_t nameLength = 0;
    const bool usable =
        path.Length() > 0 && !HoldsControl(path.Text(), path.Length()) &&
        PageFileName(path.Text(), path.Length(), name, sizeof name, &nameLength) == 0;
    if (!usable) {
        ShowPageError(kPageOpenError);
        return 1;
    }
    if (runFiles.page.Prepare(name, FileReplacement::InPlace::Allowed,
                              FileReplacement::Reach::PageRules) != 0) {
        ShowPageError(errno == EXDEV ? kPageOutsideError : kPageOpenError);
        return 1;
    }
    if (IsSiteFile(runFiles.page)) {
        ShowPageError(kPageOpenError);
        return 1;
    }
    runFiles.stream.Attach(runFiles.page.Fd());
    return 0;
}

// The history is never written in place: it is the only copy of the
// entries, and a failure or a kill in the middle would cut it. Gives 0, or
// 1 where no new file can be made beside it; the run then goes on without
// one and says so once the page is finished, where the box has always
// stood among the others.
int PreparePostfix() {
    if (runFiles.postfix.Prepare(kPostfixFile, FileReplacement::InPlace::Refused,
                                 FileReplacement::Reach::InsideSite) != 0)
        return 1;
    runFiles.stream.AttachSecond(runFiles.postfix.Fd());
    return 0;
}

// Writes the list to the new files and empties it.
void PassOnLines() {
    WriteLines(runFiles.stream);
    ReleaseLines();
}

// Streams the entry and then the old postfix file into both new files.
// The postfix file is read to its end before any box of the writing is
// shown, as when it was gathered whole.
int StreamHistory(bool* postfixRefused) {
    TextReader& reader = runFiles.reader;
    if (reader.Open(kPostfixFile, TextReader::AfterEnd::Checked)) {
        ShowErrorBox(errno == EXDEV ? kPostfixOutsideError
                                    : "Could not read postfix.hpx for read!");
        return 1;
    }
    *postfixRefused = PreparePostfix() != 0;
    PassOnLines();
    while (!reader.AtEnd()) {
        const std::size_t used = reader.Read(g_historyBlock, kHistoryBlockSize);
        if (used == 0) continue;
        if (AppendLine(g_historyBlock, used)) return 1;
        PassOnLines();
    }
    if (reader.Failed()) {
        ShowErrorBox("There was an error reading postfix.hpx!");
        return 1;
    }
    // Rewritten, the history would end at its first Ctrl-Z for good.
    if (reader.TextAfterEnd()) {
        ShowErrorBox("postfix.hpx holds text after a Ctrl-Z, which an update would lose!");
        return 1;
    }
    return 0;
}

int FinishPage() {
    if (runFiles.stream.Flush() != 0 || runFiles.page.Finish() != 0) {
        ShowPageError(kPageWriteError);
        return 1;
    }
    return 0;
}

int FinishPostfix(bool refused) {
    if (refused) {
        ShowErrorBox(kPostfixOpenError);
        return 1;
    }
    const bool failed = runFiles.stream.SecondFailed() || runFiles.postfix.Finish() != 0;
    runFiles.stream.Detach();
    if (failed) {
        ShowErrorBox(kPostfixWriteError);
        return 1;
    }
    return 0;
}

// Whether the current or last run put its entry into postfix.hpx.
bool g_entryInHistory = false;

// The history first: the page may lag behind the postfix file, never lead.
// Once the new history is in place the page follows it even when the sync
// failed, and the failure is told under the page's name: stopping there
// would leave a page without an entry that a second try would then repeat.
int CommitFiles() {
    using Result = FileReplacement::CommitResult;
    const Result history = runFiles.postfix.Commit();
    if (history == Result::NotReplaced) {
        ShowErrorBox(kPostfixWriteError);
        return 1;
    }
    g_entryInHistory = true;
    if (runFiles.page.Commit() != Result::Done || history != Result::Done) {
        ShowPageError(kPageWriteError);
        return 1;
    }
    return 0;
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

// The prefix file never passes through the line list.
int CopyPrefix() {
    TextReader& reader = runFiles.reader;
    if (reader.Open(kPrefixFile)) {
        ShowErrorBox(errno == EXDEV ? "prefix.hpx lies outside the site folder!"
                                    : "There was an error opening prefix.hpx for writing!");
        return 1;
    }
    char piece[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        if (length > 0) runFiles.stream.Write(piece, length);
    }
    if (reader.Failed()) {
        ShowErrorBox("There was an error reading prefix.hpx!");
        return 1;
    }
    return 0;
}

}  // namespace

bool EntryInHistory() {
    return g_entryInHistory;
}

int RunUpdate(const char* headline, const char* text) {
    RunScope scope;
    g_entryInHistory = false;
    bool postfixRefused = false;
    if (ReadSiteEncoding()) return 1;
    if (ReadOptions()) return 1;
    if (OpenPage()) return 1;
    if (CopyPrefix()) return 1;
    if (ComposeEntry(headline, text)) return 1;
    if (StreamHistory(&postfixRefused)) return 1;
    if (FinishPage()) return 1;
    if (FinishPostfix(postfixRefused)) return 1;
    if (CommitFiles()) return 1;
    return 0;
}
