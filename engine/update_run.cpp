#include "engine/update_run.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/allocation.h"
#include "engine/entry_composer.h"
#include "engine/error_box.h"
#include "engine/file_system.h"
#include "engine/options.h"
#include "engine/site_encoding.h"

LineList lineList;
TextWriter pageStream;

namespace {

// The postfix file is gathered in blocks of this size rather than one node
// per read piece: nothing is written between pieces, so the output is the
// same, and the history costs little more memory than its own size.
constexpr std::size_t kPostfixBlockSize = 256 * 1024;

FileReplacement g_page;
FileReplacement g_postfix;
TextWriter g_postfixStream;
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
        if (ReplacesFile(page, name)) return true;
    }
    return false;
}

int OpenPage() {
    const OptionValue& path = options.pagePath;
    // The path is in the site's encoding; the file layer names files its way.
    char name[kFileNameSize];
    std::size_t nameLength = 0;
    const bool usable =
        path.Length() > 0 && std::memchr(path.Text(), '\0', path.Length()) == nullptr &&
        PageFileName(path.Text(), path.Length(), name, sizeof name, &nameLength) == 0;
    if (!usable || g_page.Prepare(name, FileReplacement::InPlace::Allowed) != 0 ||
        IsSiteFile(g_page)) {
        g_page.Abandon();
        ShowPageError(kPageOpenError);
        return 1;
    }
    pageStream.Attach(g_page.Fd());
    return 0;
}

int FinishPage() {
    const bool failed = pageStream.Flush() != 0 || g_page.Finish() != 0;
    pageStream.Detach();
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
    if (g_postfix.Prepare(kPostfixFile, FileReplacement::InPlace::Refused) != 0) {
        ShowErrorBox(kPostfixOpenError);
        return 1;
    }
    g_postfixStream.Attach(g_postfix.Fd());
    return 0;
}

int FinishPostfix() {
    const bool failed = g_postfixStream.Flush() != 0 || g_postfix.Finish() != 0;
    g_postfixStream.Detach();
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
    const Result history = g_postfix.Commit();
    if (history == Result::NotReplaced) {
        ShowErrorBox(kPostfixWriteError);
        return 1;
    }
    if (g_page.Commit() != Result::Done || history != Result::Done) {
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
        AbandonRun();
        ReleaseLines();
    }
};

}  // namespace

LineList::~LineList() {
    ReleaseLines();
}

void AbandonRun() {
    pageStream.Detach();
    g_postfixStream.Detach();
    g_page.Abandon();
    g_postfix.Abandon();
    ReleaseSiteLock();
}

int AppendLine(const char* text) {
    return AppendLine(text, std::strlen(text));
}

int AppendLine(const char* text, std::size_t length) {
    void* block = EngineAllocate(sizeof(LineNode));
    if (block == nullptr) {
        ShowErrorBox("Not enough memory for new text line!");
        return 1;
    }
    LineNode* node = new (block) LineNode{nullptr, 0, nullptr};
    // Linked before the text is copied, as the list's last node.
    if (lineList.tail != nullptr) {
        lineList.tail->next = node;
    } else {
        lineList.head = node;
    }
    lineList.tail = node;
    char* copy = static_cast<char*>(EngineAllocate(length + 1));
    if (copy == nullptr) {
        ShowErrorBox("Not enough memory for text in text line!");
        return 1;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    node->text = copy;
    node->length = length;
    return 0;
}

int WriteLines(TextWriter& stream) {
    for (const LineNode* node = lineList.head; node != nullptr; node = node->next) {
        if (node->text != nullptr) stream.Write(node->text, node->length);
    }
    return 0;
}

void ReleaseFirstLine() {
    LineNode* node = lineList.head;
    lineList.head = node->next;
    if (lineList.head == nullptr) lineList.tail = nullptr;
    EngineRelease(node->text);
    node->~LineNode();
    EngineRelease(node);
}

void ReleaseLines() {
    while (lineList.head != nullptr) ReleaseFirstLine();
}

int CopyPrefix() {
    TextReader reader;
    if (reader.Open(kPrefixFile)) {
        ShowErrorBox("There was an error opening prefix.hpx for writing!");
        return 1;
    }
    char piece[kPieceBufferSize];
    while (!reader.AtEnd()) {
        const std::size_t length = reader.ReadPiece(piece);
        if (length > 0) pageStream.Write(piece, length);
    }
    if (reader.Failed()) {
        reader.Close();
        ShowErrorBox("There was an error reading prefix.hpx!");
        return 1;
    }
    return 0;
}

int ReadPostfix() {
    TextReader reader;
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
        reader.Close();
        ShowErrorBox("There was an error reading postfix.hpx!");
        return 1;
    }
    if (used > 0 && AppendLine(g_postfixBlock, used)) return 1;
    return 0;
}

int RunUpdate(const char* headline, const char* text) {
    RunScope scope;
    if (ReadSiteEncoding()) return 1;
    if (ReadOptions()) return 1;
    if (OpenPage()) return 1;
    if (CopyPrefix()) return 1;
    if (ComposeEntry(headline, text)) return 1;
    if (ReadPostfix()) return 1;
    if (WriteLines(pageStream) != 0) return 1;
    if (FinishPage()) return 1;
    if (OpenPostfixForWrite()) return 1;
    if (WriteLines(g_postfixStream) != 0) return 1;
    if (FinishPostfix()) return 1;
    if (CommitFiles()) return 1;
    ReleaseLines();
    return 0;
}
