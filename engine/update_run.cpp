#include "engine/update_run.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>

#include "engine/entry_composer.h"
#include "engine/error_box.h"
#include "engine/file_replacement.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run_files.h"
#include "engine/site_encoding.h"
#include "engine/text_file.h"

namespace {

// The postfix file is gathered in blocks of this size rather than one node
// per read piece: nothing is written between pieces, so the output is the
// same, and the history costs little more memory than its own size.
constexpr std::size_t kPostfixBlockSize = 256 * 1024;

char g_postfixBlock[kPostfixBlockSize];

constexpr const char kPageOpenError[] = "There was an error opening %s for writing!";
constexpr const char kPageWriteError[] = "There was an error writing %s!";
constexpr const char kPostfixOpenError[] = "Could not read postfix.hpx for write!";
constexpr const char kPostfixWriteError[] = "Could not write postfix.hpx!";

void ShowPageError(const char* format) {
    ShowErrorBox(format, options.pagePath.Text(), options.pagePath.Length());
}

// True when the page would overwrite one of the site's own input files.
bool IsSiteFile(const FileReplacement& page) {
    for (const char* name : {kOptionsFile, kPrefixFile, kPostfixFile}) {
        struct stat st;
        if (::stat(name, &st) == 0 && page.IsTarget(st)) return true;
    }
    return false;
}

int OpenPage() {
    const OptionValue& path = options.pagePath;
    char name[PATH_MAX];
    std::size_t nameLength = 0;
    const bool usable =
        path.Length() > 0 && std::memchr(path.Text(), '\0', path.Length()) == nullptr &&
        PageFileName(path.Text(), path.Length(), name, sizeof name, &nameLength) == 0;
    if (!usable || runFiles.page.Prepare(name, FileReplacement::InPlace::Allowed) != 0 ||
        IsSiteFile(runFiles.page)) {
        ShowPageError(kPageOpenError);
        return 1;
    }
    runFiles.pageStream.Attach(runFiles.page.Fd());
    return 0;
}

int FinishPage() {
    const bool failed = runFiles.pageStream.Flush() != 0 || runFiles.page.Finish() != 0;
    runFiles.pageStream.Detach();
    if (failed) {
        ShowPageError(kPageWriteError);
        return 1;
    }
    return 0;
}

// The history is never written in place: it is the only copy of the
// entries, and a failure or a kill in the middle would cut it. Where no new
// file can be made beside it, the run stops here with nothing changed.
int OpenPostfixForWrite() {
    if (runFiles.postfix.Prepare(kPostfixFile, FileReplacement::InPlace::Refused) != 0) {
        ShowErrorBox(kPostfixOpenError);
        return 1;
    }
    runFiles.postfixStream.Attach(runFiles.postfix.Fd());
    return 0;
}

int FinishPostfix() {
    const bool failed = runFiles.postfixStream.Flush() != 0 || runFiles.postfix.Finish() != 0;
    runFiles.postfixStream.Detach();
    if (failed) {
        ShowErrorBox(kPostfixWriteError);
        return 1;
    }
    return 0;
}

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
        ShowErrorBox("There was an error opening prefix.hpx for writing!");
        return 1;
    }
    char piece[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        if (length > 0) runFiles.pageStream.Write(piece, length);
    }
    if (reader.Failed()) {
        ShowErrorBox("There was an error reading prefix.hpx!");
        return 1;
    }
    return 0;
}

// Appends the whole of "postfix.hpx" to the line list.
int ReadPostfix() {
    TextReader& reader = runFiles.reader;
    if (reader.Open(kPostfixFile)) {
        ShowErrorBox("Could not read postfix.hpx for read!");
        return 1;
    }
    std::size_t used = 0;
    while (!reader.AtEnd()) {
        if (used == kPostfixBlockSize) {
            if (AppendLine(g_postfixBlock, used)) return 1;
            used = 0;
        }
        used += reader.Read(g_postfixBlock + used, kPostfixBlockSize - used);
    }
    if (reader.Failed()) {
        ShowErrorBox("There was an error reading postfix.hpx!");
        return 1;
    }
    if (used > 0 && AppendLine(g_postfixBlock, used)) return 1;
    return 0;
}

}  // namespace

int RunUpdate(const char* headline, const char* text) {
    RunScope scope;
    if (ReadSiteEncoding()) return 1;
    if (ReadOptions()) return 1;
    if (OpenPage()) return 1;
    if (CopyPrefix()) return 1;
    if (ComposeEntry(headline, text)) return 1;
    if (ReadPostfix()) return 1;
    if (WriteLines(runFiles.pageStream) != 0) return 1;
    if (FinishPage()) return 1;
    if (OpenPostfixForWrite()) return 1;
    if (WriteLines(runFiles.postfixStream) != 0) return 1;
    if (FinishPostfix()) return 1;
    if (CommitFiles()) return 1;
    ReleaseLines();
    return 0;
}
