// A whole update run in a private directory on fuzzed files and input.
// Input: a flags byte, an allocation-failure byte (as in the composer's
// target), then the options, prefix and postfix files separated by the two
// bytes 0x1F 0x1F, then the headline and the text as SplitEntry takes them.
// Flags: bit 0 no prefix file, bit 1 no postfix file, bit 2 the page exists,
// bit 3 the page is a symbolic link, bit 4 the options' first line is fuzzed
// too (when it names no other directory), bit 5 the page is in a
// subdirectory. Otherwise the harness writes the page line itself.
//
// After the run either both files hold exactly what the rules give (posted,
// no box) or nothing in the directory has changed (failed, one box; or an
// entry too long for the page, no box).
// The prefix's declared encoding (its own target checks the prescan) picks
// the rules: a UTF-16 prefix must be refused, a UTF-8 one takes U+00A2 as
// the marker and the page name as it is.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "engine/allocation.h"
#include "engine/entry_composer.h"
#include "engine/options.h"
#include "engine/site_encoding.h"
#include "engine/update_run.h"
#include "fuzz/fuzz_support.h"

namespace {
constexpr const char kSeparator[] = "\x1f\x1f";
constexpr const char kOldPage[] = "<html>old page\r\n";
constexpr mode_t kPageMode = 0640;

// The same entry of a snapshot ("mode:bytes") with other bytes.
std::string WithBytes(const std::string& entry, const std::string& bytes) {
    return entry.substr(0, entry.find(':') + 1) + bytes;
}

std::string Describe(const DirSnapshot& a, const DirSnapshot& b) {
    std::string text;
    for (const auto& [path, state] : a) {
        const auto other = b.find(path);
        if (other == b.end()) {
            text += path + " gone; ";
        } else if (!(other->second == state)) {
            text += path + " differs; ";
        }
    }
    for (const auto& [path, state] : b) {
        if (!a.count(path)) text += path + " new; ";
    }
    return text;
}

// Splits off the next section, up to the separator or the end.
std::string TakeSection(const char*& at, const char* end) {
    const char* mark = static_cast<const char*>(
        memmem(at, static_cast<std::size_t>(end - at), kSeparator, sizeof kSeparator - 1));
    const char* stop = mark ? mark : end;
    std::string section(at, stop);
    at = mark ? mark + sizeof kSeparator - 1 : end;
    return section;
}

// The name that a Windows-1252 page path has on this UTF-8 system.
std::string Utf8Name(const std::string& ansi) {
    iconv_t cd = ::iconv_open("UTF-8", "CP1252");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1), "iconv_open");
    std::string out(ansi.size() * 4 + 1, '\0');
    char* in = const_cast<char*>(ansi.data());
    std::size_t inLeft = ansi.size();
    char* put = out.data();
    std::size_t outLeft = out.size();
    const std::size_t converted = ::iconv(cd, &in, &inLeft, &put, &outLeft);
    ::iconv_close(cd);
    FUZZ_CHECK(converted != static_cast<std::size_t>(-1), "a page name the run accepted");
    out.resize(out.size() - outLeft);
    return out;
}

bool IsPlainName(const std::string& name) {
    if (name.empty() || name.size() > 100) return false;
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    const std::uint8_t flags = data[0];
    const long failAt = data[1] & 0x7f;
    const AllocationFault mode =
        (data[1] & 0x80) ? AllocationFault::FromThenOn : AllocationFault::Once;
    const char* at = reinterpret_cast<const char*>(data + 2);
    const char* const end = reinterpret_cast<const char*>(data + size);
    std::string optionsFile = TakeSection(at, end);
    const std::string prefix = TakeSection(at, end);
    const std::string postfix = TakeSection(at, end);
    EntryInput entry;
    if (at == end || !SplitEntry(reinterpret_cast<const std::uint8_t*>(at),
                                 static_cast<std::size_t>(end - at), entry)) {
        return -1;
    }

    const bool fuzzedPage = flags & 0x10;
    std::string page = (flags & 0x20) ? "pages/news.html" : "news.html";
    if (fuzzedPage) {
        page = ModelReadOptions(optionsFile).pagePath;
        if (page.find('/') != std::string::npos) return -1;  // stays in this directory
    } else {
        optionsFile = page + "\r\n" + optionsFile;
    }

    const SiteFolder& site = EnterSandbox();
    ClearSandbox();
    WriteBytes(kOptionsFile, optionsFile.data(), optionsFile.size());
    if (!(flags & 0x01)) WriteBytes(kPrefixFile, prefix.data(), prefix.size());
    if (!(flags & 0x02)) WriteBytes(kPostfixFile, postfix.data(), postfix.size());
    std::string pageFile = page;  // the file that a link names, as it is on disk
    if (!fuzzedPage) {
        if (flags & 0x20) FUZZ_CHECK(::mkdir(InSandbox("pages").c_str(), 0755) == 0, "mkdir");
        if (flags & 0x08) {
            FUZZ_CHECK(::symlink("real.html", InSandbox(page).c_str()) == 0, "symlink");
            pageFile = (flags & 0x20) ? "pages/real.html" : "real.html";
        }
        if (flags & 0x04) {
            WriteBytes(pageFile.c_str(), kOldPage, sizeof kOldPage - 1);
            FUZZ_CHECK(::chmod(InSandbox(pageFile).c_str(), kPageMode) == 0, "chmod");
        }
    }
    const DirSnapshot before = Snapshot(InSandbox("."));
    const std::string prefixRead = prefix.substr(0, prefix.find('\x1A'));
    const PageEncoding encoding = (flags & 0x01)
                                      ? PageEncoding::Windows1252
                                      : PrescanEncoding(prefixRead.data(), prefixRead.size());
    const bool utf8Site = encoding == PageEncoding::Utf8;

    // A history that goes on after its first Ctrl-Z would lose that part.
    const std::size_t mark = postfix.find('\x1A');
    const bool textAfterMark =
        mark != std::string::npos &&
        postfix.find_first_not_of(std::string("\x1A\r\n \t"), mark) != std::string::npos;

    BoxRecorder boxes;
    SetAllocationFault(failAt, mode);
    const std::string headline(entry.headline);
    const std::string text(entry.text);
    const UpdateResult run = RunUpdate(site, Entry{headline, text});
    ShowRunError(run);
    const bool faultReached = failAt > 0 && AllocationCount() >= failAt;
    SetAllocationFault(0, AllocationFault::Off);
    const DirSnapshot after = Snapshot(InSandbox("."));

    // Too long for the page: refused whole, without a box of the run's own.
    const std::string fullHeadline = ModelTyped(headline, encoding, std::string::npos);
    std::size_t headlineBreaks = 0;
    for (std::size_t at = 0; (at = fullHeadline.find("\r\n", at)) != std::string::npos; at += 2) {
        ++headlineBreaks;
    }
    const bool tooLong = fullHeadline.size() - headlineBreaks > kHeadlineBytes ||
                         ModelTyped(text, encoding, std::string::npos).size() > kTextBytes;
    if (run.tooLong) {
        FUZZ_CHECK(tooLong, "a fitting entry was refused as too long");
        FUZZ_CHECK(boxes.Texts().empty(), "a box for a long entry: " + boxes.Texts()[0]);
        FUZZ_CHECK(after == before, "a refused entry changed: " + Describe(before, after));
        return 0;
    }
    if (run.error) {
        FUZZ_CHECK(boxes.Texts().size() == 1, "one box per failed run");
        FUZZ_CHECK(after == before, "a failed run changed: " + Describe(before, after));
        const bool mustSucceed = !faultReached && !(flags & 0x03) && !textAfterMark &&
                                 (!fuzzedPage || IsPlainName(page)) &&
                                 encoding != PageEncoding::Utf16;
        FUZZ_CHECK(!mustSucceed, "run failed: " + boxes.Texts()[0]);
        return 0;
    }
    FUZZ_CHECK(boxes.Texts().empty(), "box after success: " + boxes.Texts()[0]);
    FUZZ_CHECK(!tooLong, "an entry too long for the page was posted");
    FUZZ_CHECK(encoding != PageEncoding::Utf16, "a UTF-16 site was updated");
    FUZZ_CHECK(!textAfterMark, "a history with text after its Ctrl-Z was rewritten");

    // Posted whole: a fitting headline may hold more than the limit's bytes
    // before its line breaks become single spaces.
    std::string entryText;
    for (const std::string& piece : ModelEntry(ModelReadOptions(optionsFile, utf8Site),
                                               ModelTyped(headline, encoding, std::string::npos),
                                               ModelTyped(text, encoding, std::string::npos))) {
        entryText += piece;
    }
    const std::string newPostfix = ModelEncode(entryText + ModelDecode(postfix));
    const std::string newPage = ModelEncode(ModelDecode(prefix)) + newPostfix;

    if (fuzzedPage && !utf8Site) pageFile = Utf8Name(page);
    if (fuzzedPage && utf8Site) {
        FUZZ_CHECK(IsValidUtf8(page.data(), page.size()), "a page name that is no UTF-8");
    }
    DirSnapshot expected = before;
    expected[kPostfixFile] = WithBytes(before.at(kPostfixFile), newPostfix);
    // A new page takes the mode it was given; an old one keeps its own.
    const auto pageBefore = before.find(pageFile);
    expected[pageFile] = WithBytes(pageBefore != before.end() ? pageBefore->second
                                   : after.count(pageFile)    ? after.at(pageFile)
                                                              : "0:",
                                   newPage);
    FUZZ_CHECK(after == expected, "after a run: " + Describe(expected, after));
    return 0;
}
