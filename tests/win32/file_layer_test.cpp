// The engine's file layer on Windows: what the POSIX suites check with
// permissions, FIFOs and links, checked with what Windows has instead (the
// read-only attribute, files held open without sharing, devices, long
// paths, names in UTF-16, LockFileEx, the resolved paths of handles). The
// calls that put a file in place, remove one and lock one fail here through
// g_fileCalls as their documentation says they may.
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run.h"
#include "engine/site_reach.h"
#include "engine/update_run.h"
#include "platform/win32/win32.h"
#include "site_fixture.h"
#include "tests/support/error_table.h"
// After win32.h, which brings <windows.h> after the platform's own names.
#include "engine/win32/file_calls.h"
#include "tests/support/required.h"

namespace {

using namespace boxes;

const std::string kPrefix = "<html>\r\n<body>\r\n";

// The paths of the opens that the tests make themselves.
FileNameRoom g_room;

// The system's own message for `code`, on one line, as a box shows it.
std::string SystemText(DWORD code) {
    wchar_t wide[256];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, wide, 256, nullptr);
    while (length > 0 &&
           (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' ')) {
        --length;
    }
    char bytes[1024];
    const int used = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), bytes,
                                         sizeof bytes, nullptr, nullptr);
    return std::string(bytes, used > 0 ? static_cast<std::size_t>(used) : 0);
}
const std::string kPostfix = "<h2>Old</h2>\r\n<p>old news</p>\r\n<hr>\r\n</body>\r\n</html>\r\n";

// Each char becomes one UTF-16 unit by its value alone, which is right for ASCII; where a test
// expects a name with other characters, it writes it as a wide literal.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The bytes of the file that the UTF-16 `name` names; the C++ streams would
// take a char name in the ANSI code page.
std::string ReadWide(const std::wstring& name) {
    // Sharing reads only makes this open fail while some handle has the file open for writing, and
    // that too comes back as "<missing>".
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

DWORD Attributes(const std::string& name) {
    return GetFileAttributesW(Wide(name).c_str());
}

// Every file of the site with its attributes and bytes.
std::string FilesWithAttributes() {
    std::string all;
    for (const std::string& name : ListDirectory(".")) {
        all += name + ":" + std::to_string(Attributes(name)) + ":" + ReadFileBytes(name) + "\n";
    }
    return all;
}

bool Exists(const std::wstring& name) {
    // True for directories and hidden files as well; a name whose attributes cannot be read counts
    // as absent.
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes the file's last write `minutes` old.
void Age(const std::wstring& name, int minutes) {
    // A directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS, and the leftover test ages a
    // directory too.
    const HANDLE file = CreateFileW(name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // file at its real age.
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER then{{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts steps of 100 nanoseconds, 10,000,000 to the second, so 60 minutes take off
    // 36,000,000,000. The cast comes first so that the product is worked out in 64 bits; as an int
    // it would overflow.
    then.QuadPart -= static_cast<ULONGLONG>(minutes) * 60 * 10000000;
    const FILETIME written{then.LowPart, then.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

// Prepares `replacement` for `path` and writes `bytes` to it.
int PrepareWith(FileReplacement& replacement, const char* path, const std::string& bytes,
                FileReplacement::Reach reach = FileReplacement::Reach::PageRules) {
    if (replacement.Prepare(TestSite(), path, FileReplacement::InPlace::Allowed, reach) != 0)
        return 1;
    const int written = _write(replacement.Fd(), bytes.data(), static_cast<unsigned>(bytes.size()));
    return written == static_cast<int>(bytes.size()) ? 0 : 1;
}

// Puts the system's own calls back when a test that faked one ends.
struct FakedCalls {
    // Copied when the object is made, so declare it before putting a fake into g_fileCalls. A
    // FileReplacement declared after it is destroyed first and still cleans up through the fakes.
    Win32FileCalls saved = g_fileCalls;
    ~FakedCalls() { g_fileCalls = saved; }
};

class FileLayerTest : public SiteTest {
  protected:
    void SetUp() override {
        SiteTest::SetUp();
        WriteSite(kPrefix, kPostfix);
        WriteFileBytes("news.html", "old page");
    }
    void TearDown() override {
        for (const std::string& name : ListDirectory(".")) {
            SetFileAttributesW(Wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        SiteTest::TearDown();
    }
    void ExpectFailureChangesNothing(const std::string& box) {
        const std::string before = FilesWithAttributes();
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(Entry{"New", "news"}), 1);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{box});
        EXPECT_EQ(FilesWithAttributes(), before);
    }
    void ExpectSuccess(const std::wstring& page = L"news.html") {
        boxes_.Clear();
        EXPECT_EQ(RunAndShow(Entry{"H", "t"}), 0);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
        EXPECT_EQ(ReadWide(page), kPrefix + EntryBytes("H", "t") + kPostfix);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("H", "t") + kPostfix);
    }
};

}  // namespace

// A named string because the table in the next test keeps only its c_str(); the pointer of a
// temporary would dangle once the table is built.
const std::string kName256(256, 'n');

TEST_F(FileLayerTest, AFailedRunChangesNoFile) {
    struct Case {
        const char* name;
        const char* pagePath;   // nullptr: the site's own
        const char* remove;     // a file to take away, or nullptr
        const char* directory;  // a directory to make, or nullptr
        std::string box;
    };
    const Case cases[] = {
        {"no options file", nullptr, "options.hpx", nullptr, Why(kOptionsOpen, kNoFile)},
        {"no prefix file", nullptr, "prefix.hpx", nullptr, Why(kPrefixOpen, kNoFile)},
        // Windows answers the opening of a directory with access denied.
        {"prefix is a directory", nullptr, "prefix.hpx", "prefix.hpx",
         Why(kPrefixOpen, kMayNotRead)},
        {"no postfix file", nullptr, "postfix.hpx", nullptr, Why(kPostfixOpen, kNoFile)},
        {"page in a missing directory", "nodir\\news.html", nullptr, nullptr,
         Why(PageOpen("nodir\\news.html"), kNoFolder)},
        {"page path names a directory", "sub", nullptr, "sub", Why(PageOpen("sub"), kNotAFile)},
        // The system's own message where none of the causes fits.
        {"page path is a device", "NUL", nullptr, nullptr,
         Why(PageOpen("NUL"), SystemText(ERROR_BAD_DEV_TYPE))},
        // A character that Windows reserves, refused by the system itself.
        {"page path with a reserved character", "news?.html", nullptr, nullptr,
         Why(PageOpen("news?.html"), "The name is not allowed.")},
        {"page path is the postfix file", ".\\postfix.hpx", nullptr, nullptr,
         "There was an error opening .\\postfix.hpx for writing!"},
        // The file system ignores case: the same file under another name.
        {"page path is the prefix file in capitals", "PREFIX.HPX", nullptr, nullptr,
         "There was an error opening PREFIX.HPX for writing!"},
        {"page path is the options file", "options.hpx", nullptr, nullptr,
         "There was an error opening options.hpx for writing!"},
        // Longer than a name may be (255 UTF-16 units); the box cuts it.
        {"a name of 256 characters", kName256.c_str(), nullptr, nullptr,
         Why(PageOpen(std::string(100, 'n') + "\x85" + std::string(99, 'n')),
             "The name is not allowed: it is too long.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : ListDirectory(".")) {
            RemoveDirectoryW(Wide(name).c_str());
            DeleteFileW(Wide(name).c_str());
        }
        WriteSite(kPrefix, kPostfix, c.pagePath != nullptr ? c.pagePath : "news.html");
        WriteFileBytes("news.html", "old page");
        if (c.remove != nullptr) {
            ASSERT_TRUE(DeleteFileW(Wide(c.remove).c_str()));
        }
        if (c.directory != nullptr) {
            ASSERT_TRUE(CreateDirectoryW(Wide(c.directory).c_str(), nullptr));
        }
        ExpectFailureChangesNothing(c.box);
    }
}

TEST_F(FileLayerTest, ReadOnlyFilesAreRefused) {
    struct Case {
        const char* file;
        std::string box;
    };
    const Case cases[] = {
        {"news.html", Why(PageOpen("news.html"), kMayNotWrite)},
        {"postfix.hpx", Why(kPostfixRefused, kMayNotWrite)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(SetFileAttributesW(Wide(c.file).c_str(), FILE_ATTRIBUTE_READONLY));
        ExpectFailureChangesNothing(c.box);
        ASSERT_TRUE(SetFileAttributesW(Wide(c.file).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
    ExpectSuccess();
}

TEST_F(FileLayerTest, FilesHeldOpenWithoutSharingAreRefused) {
    // Another program's handle: the system checks sharing per handle, so a
    // handle of this process stands for it.
    struct Case {
        const char* file;
        DWORD share;  // what the other program lets others do
        std::string box;
    };
    const Case cases[] = {
        {"news.html", 0, Why(PageOpen("news.html"), kInUse)},
        {"news.html", FILE_SHARE_READ, Why(PageOpen("news.html"), kInUse)},
        // Readable and writable by others, but not deletable: no rename may
        // replace it.
        {"news.html", FILE_SHARE_READ | FILE_SHARE_WRITE, Why(PageOpen("news.html"), kInUse)},
        // An editor that reads the history and lets others read it too.
        {"postfix.hpx", FILE_SHARE_READ, Why(kPostfixRefused, kInUse)},
        {"postfix.hpx", FILE_SHARE_READ | FILE_SHARE_WRITE, Why(kPostfixRefused, kInUse)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " shared " + std::to_string(c.share));
        const HANDLE other = CreateFileW(Wide(c.file).c_str(), GENERIC_READ, c.share, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        ExpectFailureChangesNothing(c.box);
        CloseHandle(other);
    }
    // Sharing everything, deletion included, the file may be replaced.
    const HANDLE reader = CreateFileW(L"news.html", GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ExpectSuccess();
    CloseHandle(reader);
}

TEST_F(FileLayerTest, ReplacementKeepsTheFileAttributes) {
    ASSERT_TRUE(SetFileAttributesW(L"news.html", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ExpectSuccess();
    // The temporary file is hidden as well, so read this together with
    // TheTemporaryFileIsHiddenAndTheResultIsNot: a hidden page stays hidden, a visible one stays
    // visible.
    EXPECT_NE(Attributes("news.html") & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

TEST_F(FileLayerTest, WindowsNamesAreConvertedFromWindows1252) {
    // é, ê, the euro sign and a curly quote: bytes of Windows-1252 that are
    // other characters in other code pages.
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
    // The bytes 0x80 and 0x92 become U+20AC and U+2019, not the code points of the same number, so
    // merely widening each byte would give another name and fail. The trace tells which ANSI code
    // page the test ran under, as the result must not depend on it.
    WriteSite(kPrefix, kPostfix, "nouvelles-\xE9t\xEA-\x80-\x92.html");
    ExpectSuccess(L"nouvelles-\u00E9t\u00EA-\u20AC-\u2019.html");
    // A byte that Windows-1252 leaves undefined names no file.
    WriteSite(kPrefix, kPostfix, "bad\x81.html");
    ExpectFailureChangesNothing("There was an error opening bad\x81.html for writing!");
}

TEST_F(FileLayerTest, InAUtf8SiteNamesAreConvertedFromUtf8) {
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
    const std::string prefix = "<meta charset=\"utf-8\">\r\n" + kPrefix;
    // The line feed marker of a UTF-8 site is the character U+00A2.
    auto writeSite = [&](const std::string& page) {
        WriteSite(prefix, kPostfix, page);
        std::string options;
        for (const char c : OptionsText(page)) {
            if (c == '\xA2') options += '\xC2';
            options += c;
        }
        WriteFileBytes("options.hpx", options);
    };
    writeSite("nouvelles-\xC3\xA9t\xC3\xAA-\xE2\x82\xAC-\xF0\x9F\x93\xB0.html");
    boxes_.Clear();
    EXPECT_EQ(RunAndShow(Entry{"H", "t"}), 0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
    EXPECT_EQ(ReadWide(L"nouvelles-\u00E9t\u00EA-\u20AC-\U0001F4F0.html"),
              prefix + EntryBytes("H", "t") + kPostfix);
    // Windows-1252 bytes are no UTF-8: no file is named by them.
    writeSite("bad\xE9.html");
    ExpectFailureChangesNothing("There was an error opening bad\xE9.html for writing!");
}

// A name of 255 UTF-16 units, the most a name may have, works.
TEST_F(FileLayerTest, ANameOf255CharactersWorks) {
    // The name fills the limit exactly, so a temporary name made by adding something to the
    // target's would be too long to create.
    const std::string name(255, 'n');
    WriteSite(kPrefix, kPostfix, name);
    ExpectSuccess(Wide(name));
}

TEST_F(FileLayerTest, LongPathsWork) {
    // Deeper than MAX_PATH (260) allows without the \\?\ prefix.
    wchar_t here[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, here), 0u);
    // The prefix lets this test's own calls go past MAX_PATH. The options file gets the relative
    // path without it, so the run has to reach the page by its own means.
    std::wstring dir = std::wstring(L"\\\\?\\") + here;
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        const std::string part(60, static_cast<char>('a' + i));
        dir += L"\\" + Wide(part);
        relative += part + "\\";
        // CreateDirectoryW makes only the last folder of a path, so the six levels are made one
        // after another from the top.
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << GetLastError();
    }
    const std::string page = relative + "news.html";
    // Six parts of 60 characters with a backslash each, and 9 for news.html, make 375 characters,
    // above MAX_PATH even before the current folder is added.
    ASSERT_GT(page.size(), 360u);
    WriteSite(kPrefix, kPostfix, page);
    ExpectSuccess(dir + L"\\news.html");
    // The tree goes before TearDown, which knows no long paths.
    for (int i = 6; i > 0; --i) {
        if (i == 6) DeleteFileW((dir + L"\\news.html").c_str());
        RemoveDirectoryW(dir.c_str());
        // Cuts the last part off, so the folders go from the deepest up; RemoveDirectoryW takes
        // only an empty one.
        dir.resize(dir.rfind(L'\\'));
    }
}

TEST_F(FileLayerTest, TemporaryFilesAreUnguessableAndBesideTheTarget) {
    FileReplacement first;
    FileReplacement second;
    ASSERT_EQ(first.Prepare(TestSite(), "news.html", FileReplacement::InPlace::Allowed,
                            FileReplacement::Reach::PageRules),
              0);
    ASSERT_EQ(second.Prepare(TestSite(), "news.html", FileReplacement::InPlace::Allowed,
                             FileReplacement::Reach::PageRules),
              0);
    const std::wstring target = first.TargetPath();
    const std::wstring dir = target.substr(0, target.rfind(L'\\') + 1);
    for (const FileReplacement* r : {&first, &second}) {
        const std::wstring temp = r->TempPath();
        EXPECT_EQ(temp.substr(0, dir.size()), dir);
        EXPECT_EQ(temp.find(L'\\', dir.size()), std::wstring::npos);
        EXPECT_NE(GetFileAttributesW(temp.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_NE(std::wstring(first.TempPath()), std::wstring(second.TempPath()));
    first.Abandon();
    second.Abandon();
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

TEST_F(FileLayerTest, WhatAKilledRunLeftForTheTargetIsRemoved) {
    // Files under the name a run would write a target to, as a kill leaves
    // them. Only an old plain file with one name goes; a fresh one may be a
    // live run's, closed a moment before its commit.
    enum class Kind { File, ReadOnly, SecondName, Directory };
    struct Case {
        const char* name;
        const char* target;
        Kind kind;
        int ageMinutes;
        bool removed;
    };
    const Case cases[] = {
        {"an old leftover", "news.html", Kind::File, 60, true},
        {"a leftover written a minute ago", "news.html", Kind::File, 1, false},
        {"an old read-only leftover", "news.html", Kind::ReadOnly, 60, false},
        {"an old file with a second name", "news.html", Kind::SecondName, 60, false},
        {"a directory", "news.html", Kind::Directory, 60, false},
        // Without its target, a leftover may hold the only copy.
        {"an old leftover of a target that is gone", "gone.html", Kind::File, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring leftover;
        {
            FileReplacement killed;
            ASSERT_EQ(killed.Prepare(TestSite(), c.target, FileReplacement::InPlace::Allowed,
                                     FileReplacement::Reach::PageRules),
                      0);
            leftover = killed.TempPath();
        }
        if (c.kind == Kind::Directory) {
            ASSERT_TRUE(CreateDirectoryW(leftover.c_str(), nullptr));
        } else {
            const HANDLE file = CreateFileW(leftover.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
        if (c.kind == Kind::SecondName) {
            ASSERT_TRUE(CreateHardLinkW(L"second-name", leftover.c_str(), nullptr));
        }
        Age(leftover, c.ageMinutes);
        if (c.kind == Kind::ReadOnly) {
            ASSERT_TRUE(SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        WriteFileBytes(".corvel-0000000000000000.0000000000000000", "another target's");
        Age(L".corvel-0000000000000000.0000000000000000", 60);
        {
            FileReplacement next;
            ASSERT_EQ(next.Prepare(TestSite(), c.target, FileReplacement::InPlace::Allowed,
                                   FileReplacement::Reach::PageRules),
                      0);
        }
        EXPECT_EQ(!Exists(leftover), c.removed);
        EXPECT_EQ(ReadFileBytes(".corvel-0000000000000000.0000000000000000"), "another target's");
        SetFileAttributesW(leftover.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(leftover.c_str());
        DeleteFileW(leftover.c_str());
        DeleteFileW(L"second-name");
    }
    ExpectSuccess();
}

TEST_F(FileLayerTest, ALiveTemporaryFileSurvivesAnotherRunsCleanup) {
    // Two sites whose pages are one file: the second run's cleanup comes
    // between the first's Finish and its Commit.
    FileReplacement first;
    FileReplacement second;
    ASSERT_EQ(PrepareWith(first, "news.html", "first"), 0);
    ASSERT_EQ(first.Finish(), 0);
    ASSERT_EQ(PrepareWith(second, "news.html", "second"), 0);
    // After Finish no open handle guards the first file any more; what saves it from the cleanup
    // in the second's Prepare is that it is fresh.
    EXPECT_TRUE(Exists(first.TempPath()));
    EXPECT_EQ(first.Commit(), FileReplacement::CommitResult::Done);
    EXPECT_EQ(ReadFileBytes("news.html"), "first");
    // Both versions were prepared against the same old page, and neither commit fails because of
    // the other: the later one wins.
    ASSERT_EQ(second.Finish(), 0);
    EXPECT_EQ(second.Commit(), FileReplacement::CommitResult::Done);
    EXPECT_EQ(ReadFileBytes("news.html"), "second");
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

TEST_F(FileLayerTest, TheTemporaryFileIsHiddenAndTheResultIsNot) {
    // The two targets take different ways: an existing page is replaced by ReplaceFileW, a new one
    // is put in place by a move. With a new page there is no old file to take attributes from, so
    // the hidden mark of the temporary file has to be taken off.
    for (const char* target : {"news.html", "new.html"}) {
        SCOPED_TRACE(target);
        FileReplacement page;
        ASSERT_EQ(PrepareWith(page, target, "<html>"), 0);
        EXPECT_NE(GetFileAttributesW(page.TempPath()) & FILE_ATTRIBUTE_HIDDEN, 0u);
        ASSERT_EQ(page.Finish(), 0);
        ASSERT_EQ(page.Commit(), FileReplacement::CommitResult::Done);
        EXPECT_EQ(ReadFileBytes(target), "<html>");
        EXPECT_EQ(Attributes(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
}

namespace {

// What the fake ReplaceFileW does to the target before it fails.
enum class Replaced { Untouched, MovedAway, Deleted, Renamed };
// The fakes are plain functions behind pointers, so each case passes them its orders through
// globals.
Replaced g_replaced = Replaced::Untouched;
DWORD g_replaceError = 0;

BOOL WINAPI FailingReplace(LPCWSTR target, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
    const std::wstring name = target;
    switch (g_replaced) {
        case Replaced::Untouched:
            break;
        case Replaced::MovedAway:
            MoveFileExW(target, (name + L".away").c_str(), 0);
            break;
        case Replaced::Deleted:
            DeleteFileW(target);
            break;
        case Replaced::Renamed:
            MoveFileExW(target, (name + L".old").c_str(), 0);
            break;
    }
    // Set last, because the move or the deletion above may change the thread's last error, and the
    // caller decides by this value.
    SetLastError(g_replaceError);
    return FALSE;
}

BOOL WINAPI WriteProtectedMove(LPCWSTR, LPCWSTR, DWORD) {
    // Write protection is not one of the errors that are tried again for a second, so a case with
    // this fake ends without the wait.
    SetLastError(ERROR_WRITE_PROTECT);
    return FALSE;
}

}  // namespace

TEST_F(FileLayerTest, AReplaceThatLeftTheNewVersionAsideEndsWithItInPlaceOrKept) {
    // ReplaceFileW without a backup name: on 1176 the old file is gone and
    // the new one still under its temporary name; on 1177 the old one lives
    // on under another name. The new version then goes to the target's name
    // by a move, or, where that fails too, stays where it is.
    struct Case {
        const char* name;
        Replaced replaced;
        DWORD error;
        bool moveFails;
        FileReplacement::CommitResult result;
        const char* target;  // the target's bytes afterwards
        bool tempKept;
    };
    using Result = FileReplacement::CommitResult;
    // In the last case the move is left working although the replace fails: a commit that moved
    // the file anyway would leave "new" in the target instead of "old page".
    const Case cases[] = {
        {"1176, the old file moved away", Replaced::MovedAway, ERROR_UNABLE_TO_MOVE_REPLACEMENT,
         false, Result::Done, "new", false},
        {"1176, the old file deleted", Replaced::Deleted, ERROR_UNABLE_TO_MOVE_REPLACEMENT, false,
         Result::Done, "new", false},
        {"1177, the old file renamed", Replaced::Renamed, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false,
         Result::Done, "new", false},
        {"1176 and no move", Replaced::Deleted, ERROR_UNABLE_TO_MOVE_REPLACEMENT, true,
         Result::NotReplaced, "<missing>", true},
        {"1177 and no move", Replaced::Renamed, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true,
         Result::NotReplaced, "<missing>", true},
        {"any other failure", Replaced::Untouched, ERROR_WRITE_PROTECT, false, Result::NotReplaced,
         "old page", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("news.html", "old page");
        // Made anew in each round, so the system's calls are back before the next case chooses its
        // fakes.
        FakedCalls faked;
        g_fileCalls.replaceFile = &FailingReplace;
        if (c.moveFails) g_fileCalls.moveFile = &WriteProtectedMove;
        g_replaced = c.replaced;
        g_replaceError = c.error;
        std::wstring temp;
        {
            FileReplacement page;
            ASSERT_EQ(PrepareWith(page, "news.html", "new"), 0);
            // Copied before the commit, since the test looks for the file under this name after
            // the object is gone.
            temp = page.TempPath();
            ASSERT_EQ(page.Finish(), 0);
            EXPECT_EQ(page.Commit(), c.result);
            // Abandon deletes the temporary file after an ordinary failure, but where the target's
            // name was left empty that file is the new version's only copy, and it has to stay.
            // The cases with tempKept check that the destructor spares it too.
            page.Abandon();
        }
        EXPECT_EQ(ReadFileBytes("news.html"), c.target);
        EXPECT_EQ(ReadWide(temp), c.tempKept ? "new" : "<missing>");
        if (c.replaced == Replaced::Renamed) {
            EXPECT_EQ(ReadFileBytes("news.html.old"), "old page");
        }
        for (const char* name : {"news.html.away", "news.html.old"})
            DeleteFileW(Wide(name).c_str());
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp.c_str());
    }
}

namespace {

// A call that fails `g_failures` times (for good when negative) with
// `g_error`, then does what the system's does.
int g_failures = 0;
// Counts the failed calls and the one that gets through, so a test can tell how many tries were
// made.
int g_calls = 0;
DWORD g_error = 0;
// The flaky calls pass on to this copy; through g_fileCalls they would call themselves. The test
// sets it again in each case from the saved table.
Win32FileCalls g_real = g_fileCalls;

bool FailsNow() {
    ++g_calls;
    // With 2 failures the first two calls count down to 0 and the third gets through, three calls
    // in all. At -1 the count is never 0 and is not lowered, so each call fails.
    if (g_failures == 0) return false;
    if (g_failures > 0) --g_failures;
    SetLastError(g_error);
    return true;
}
BOOL WINAPI FlakyReplace(LPCWSTR a, LPCWSTR b, LPCWSTR c, DWORD d, LPVOID e, LPVOID f) {
    return FailsNow() ? FALSE : g_real.replaceFile(a, b, c, d, e, f);
}
BOOL WINAPI FlakyMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return FailsNow() ? FALSE : g_real.moveFile(from, to, flags);
}
BOOL WINAPI FlakyDelete(LPCWSTR name) {
    return FailsNow() ? FALSE : g_real.deleteFile(name);
}

}  // namespace

TEST_F(FileLayerTest, WhatScannersCauseIsTriedAgainForASecond) {
    enum class Call { Replace, Move, Delete };
    struct Case {
        const char* name;
        Call call;
        int failures;  // negative: for good
        DWORD error;
        bool succeeds;
    };
    const Case cases[] = {
        {"a sharing violation twice", Call::Replace, 2, ERROR_SHARING_VIOLATION, true},
        {"a lock violation twice", Call::Replace, 2, ERROR_LOCK_VIOLATION, true},
        {"access denied twice, a new page", Call::Move, 2, ERROR_ACCESS_DENIED, true},
        {"the temporary file held twice", Call::Delete, 2, ERROR_SHARING_VIOLATION, true},
        {"a sharing violation for good", Call::Replace, -1, ERROR_SHARING_VIOLATION, false},
        {"access denied for good, a new page", Call::Move, -1, ERROR_ACCESS_DENIED, false},
        {"a write-protected disk", Call::Replace, -1, ERROR_WRITE_PROTECT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("news.html", "old page");
        DeleteFileW(L"new.html");
        // The name selects the call under test: news.html exists and is replaced, new.html was
        // deleted above and comes into place by a move.
        const char* target = c.call == Call::Move ? "new.html" : "news.html";
        FakedCalls faked;
        g_real = faked.saved;
        switch (c.call) {
            case Call::Replace:
                g_fileCalls.replaceFile = &FlakyReplace;
                break;
            case Call::Move:
                g_fileCalls.moveFile = &FlakyMove;
                break;
            case Call::Delete:
                g_fileCalls.deleteFile = &FlakyDelete;
                break;
        }
        // Set before Prepare, so a faked call made there would count as well; the exact number
        // expected below holds only if the commit or the Abandon makes all of them.
        g_failures = c.failures;
        g_error = c.error;
        g_calls = 0;
        // Declared after faked, so it is destroyed before the system's calls are put back.
        FileReplacement page;
        ASSERT_EQ(PrepareWith(page, target, "new"), 0);
        const std::wstring temp = page.TempPath();
        ASSERT_EQ(page.Finish(), 0);
        // The clock starts after Finish, so the time covers the commit or the Abandon with its
        // repeated tries, not the writing.
        const ULONGLONG start = GetTickCount64();
        if (c.call == Call::Delete) {
            page.Abandon();
            // Dropping the new version leaves the page alone, however many tries the deletion
            // takes.
            EXPECT_EQ(ReadFileBytes("news.html"), "old page");
        } else {
            EXPECT_EQ(page.Commit(), c.succeeds ? FileReplacement::CommitResult::Done
                                                : FileReplacement::CommitResult::NotReplaced);
            EXPECT_EQ(ReadFileBytes(target),
                      c.succeeds ? "new" : (c.call == Call::Move ? "<missing>" : "old page"));
        }
        const ULONGLONG spent = GetTickCount64() - start;
        if (c.succeeds) {
            // Two failures and the call that succeeds make 3: it stops trying as soon as it gets
            // through.
            EXPECT_EQ(g_calls, c.failures + 1);
        } else if (c.error == ERROR_WRITE_PROTECT) {
            EXPECT_EQ(g_calls, 1);  // no scanner's doing: told at once
        } else {
            EXPECT_GT(g_calls, 2);
            // The bounds leave room around the second: the tick count moves in coarse steps, and a
            // busy machine adds to the last wait.
            EXPECT_GE(spent, 900u);
            EXPECT_LT(spent, 2500u);
        }
        // This may follow a commit that succeeded, one that failed, or an earlier Abandon; after
        // each of them the temporary file has to be gone.
        page.Abandon();
        EXPECT_FALSE(Exists(temp));
    }
}

namespace {

DWORD g_lockError = 0;

BOOL WINAPI FailingLock(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED) {
    SetLastError(g_lockError);
    return FALSE;
}

}  // namespace

TEST_F(FileLayerTest, AFailedLockIsTold) {
    struct Case {
        const char* name;
        DWORD error;
        int errnoValue;
        std::string cause;
    };
    const Case cases[] = {
        {"a file system without locks", ERROR_NOT_SUPPORTED, EIO, SystemText(ERROR_NOT_SUPPORTED)},
        {"a lock that cannot be had", ERROR_LOCK_VIOLATION, EACCES, kInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakedCalls faked;
        g_fileCalls.lockFile = &FailingLock;
        g_lockError = c.error;
        const int fd = OpenFileForReading(TestSite(), "options.hpx", g_room);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(LockOpenFile(fd), 1);
        EXPECT_EQ(errno, c.errnoValue);
        _close(fd);
        ExpectFailureChangesNothing(Why(kOptionsLock, c.cause));
    }
    errno = 0;
    EXPECT_EQ(LockOpenFile(-1), 1);
    EXPECT_EQ(errno, EBADF);
    ExpectSuccess();
}

// A folder beside the site's, outside it.
class ReachTest : public FileLayerTest {
  protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        const std::string name = dir_.substr(dir_.find_last_of("\\/") + 1) + "-outside";
        outside_ = "..\\" + name + "\\";
        ASSERT_TRUE(CreateDirectoryW(Wide(outside_).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(Wide(outside_ + ".config").c_str(), nullptr));
    }
    void TearDown() override {
        // The path is relative to the site folder, so it has to be used before the base class
        // takes that folder down.
        RemoveTree(outside_);
        FileLayerTest::TearDown();
    }
    std::string outside_;
};

TEST_F(ReachTest, TheSiteFilesStayInTheSiteAndThePageLooksLikeOne) {
    using Reach = FileReplacement::Reach;
    struct Case {
        const char* name;
        bool inSite;  // else in the folder beside it
        const char* file;
        const char* content;  // nullptr: a new file
        Reach reach;
        bool accepted;
    };
    const Case cases[] = {
        {"the history", true, "postfix.hpx", "<h2>", Reach::InsideSite, true},
        {"anything as the page in the site", true, "notes.txt", "my thesis", Reach::PageRules,
         true},
        {"a history outside", false, "postfix.hpx", "<h2>", Reach::InsideSite, false},
        {"a new history outside", false, "new.hpx", nullptr, Reach::InsideSite, false},
        {"a page", false, "page.html", "<html>", Reach::PageRules, true},
        {"an empty page", false, "empty.html", "", Reach::PageRules, true},
        {"a page with a byte order mark and blanks", false, "bom.html",
         "\xEF\xBB\xBF \r\n\t<!DOCTYPE html>", Reach::PageRules, true},
        {"a new page", false, "new.html", nullptr, Reach::PageRules, true},
        {"someone's thesis", false, "thesis.html", "my thesis", Reach::PageRules, false},
        {"a page in a dot folder", false, ".config\\page.html", "<html>", Reach::PageRules, false},
        {"a new page in a dot folder", false, ".config\\new.html", nullptr, Reach::PageRules,
         false},
        {"a dot file", false, ".profile", "<html>", Reach::PageRules, false},
        {"a batch file", false, "x.bat", "<html>", Reach::PageRules, false},
        {"a new program", false, "x.Exe", nullptr, Reach::PageRules, false},
        {"a new shortcut", false, "x.LNK", nullptr, Reach::PageRules, false},
        // Only a page's name, whatever Windows would open the file with.
        {"a page in capitals", false, "NEWS.HTML", "<html>", Reach::PageRules, true},
        {"a new .htm", false, "new.htm", nullptr, Reach::PageRules, true},
        {"a new .shtml", false, "new.shtml", nullptr, Reach::PageRules, true},
        {"a new .XHTML", false, "new.XHTML", nullptr, Reach::PageRules, true},
        {"a new page behind trailing dots and spaces", false, "trimmed.html. . ", nullptr,
         Reach::PageRules, true},
        {"a program behind trailing dots", false, "run.exe...", nullptr, Reach::PageRules, false},
        {"a batch file behind trailing spaces", false, "run.bat  ", nullptr, Reach::PageRules,
         false},
        {"a page name with more after it", false, "news.html.url", nullptr, Reach::PageRules,
         false},
        {"a web shortcut that starts like a page", false, "x.url", "<html>", Reach::PageRules,
         false},
        {"another site's history", false, "postfix.hpx", "<h2>", Reach::PageRules, false},
        {"a page beside another site's options", false, "site2\\news.html", "<html>",
         Reach::PageRules, false},
        {"a new page in a hidden folder", false, "AppData\\Startup\\news.html", nullptr,
         Reach::PageRules, false},
        {"a page in a hidden folder", false, "AppData\\Startup\\old.html", "<html>",
         Reach::PageRules, false},
        {"a new page in a system folder", false, "Custom\\news.html", nullptr, Reach::PageRules,
         false},
        {"a page below a hidden folder", false, "AppData\\Startup\\deeper\\old.html", "",
         Reach::PageRules, false},
        {"a page in a plain folder", false, "plain\\news.html", "<html>", Reach::PageRules, true},
    };
    // AppData is hidden by its attribute, not by its name; a folder with a
    // desktop.ini of its own is the system's.
    for (const char* folder :
         {"AppData", "AppData\\Startup", "AppData\\Startup\\deeper", "Custom", "site2", "plain"}) {
        ASSERT_TRUE(CreateDirectoryW(Wide(outside_ + folder).c_str(), nullptr)) << folder;
    }
    WriteFileBytes(outside_ + "site2\\options.hpx", "news.html\r\n");
    ASSERT_TRUE(SetFileAttributesW(Wide(outside_ + "AppData").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW(Wide(outside_ + "Custom").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_NE(Attributes(outside_ + "AppData") & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_NE(Attributes(outside_ + "Custom") & FILE_ATTRIBUTE_SYSTEM, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (c.inSite ? "" : outside_) + c.file;
        if (c.content != nullptr) WriteFileBytes(path, c.content);
        const std::vector<std::string> before = ListDirectory(c.inSite ? "." : outside_);
        FileReplacement target;
        errno = 0;
        const int prepared =
            target.Prepare(TestSite(), path.c_str(), FileReplacement::InPlace::Allowed, c.reach);
        if (c.accepted) {
            EXPECT_EQ(prepared, 0) << errno;
        } else {
            EXPECT_EQ(prepared, 1);
            EXPECT_EQ(errno, EXDEV);
            // Nothing was made there, not even for a moment's cleanup.
            EXPECT_EQ(ListDirectory(c.inSite ? "." : outside_), before);
        }
        target.Abandon();
        EXPECT_EQ(ReadFileBytes(path), c.content != nullptr ? c.content : "<missing>");
        DeleteFileW(Wide(path).c_str());
    }
}

// Kinds of file that Windows opens with a program of its own, a list no
// one could finish: none is a page's name.
TEST_F(ReachTest, NoOtherKindOfFileIsAPageOutside) {
    for (const char* extension :
         {"url",       "reg", "sct",       "wsc",         "library-ms", "settingcontent-ms",
          "search-ms", "scf", "appref-ms", "application", "jar",        "psm1",
          "xll",       "inf", "chm",       "website",     "hta",        "mht",
          "svg",       "txt", "hpx"}) {
        SCOPED_TRACE(extension);
        const std::string path = outside_ + "news." + extension;
        FileReplacement target;
        errno = 0;
        EXPECT_EQ(target.Prepare(TestSite(), path.c_str(), FileReplacement::InPlace::Allowed,
                                 FileReplacement::Reach::PageRules),
                  1);
        EXPECT_EQ(errno, EXDEV);
        target.Abandon();
        EXPECT_EQ(ListDirectory(outside_), std::vector<std::string>{".config"});
    }
}

TEST_F(ReachTest, ARunReadsAndWritesNoFileOutOfReach) {
    // The files it reads: only the site's own.
    WriteFileBytes(outside_ + "prefix.hpx", kPrefix);
    errno = 0;
    EXPECT_EQ(OpenFileForReading(TestSite(), (outside_ + "prefix.hpx").c_str(), g_room), -1);
    EXPECT_EQ(errno, EXDEV);
    const int fd = OpenFileForReading(TestSite(), "prefix.hpx", g_room);
    EXPECT_GE(fd, 0);
    if (fd >= 0) _close(fd);
    // A page outside that is no page: the run stops before any file changes.
    WriteFileBytes(outside_ + "thesis.html", "my thesis");
    WriteSite(kPrefix, kPostfix, outside_ + "thesis.html");
    ExpectFailureChangesNothing(outside_ +
                                "thesis.html lies outside the site folder and does not look like "
                                "its page!");
    EXPECT_EQ(ReadFileBytes(outside_ + "thesis.html"), "my thesis");
    EXPECT_EQ(ListDirectory(outside_),
              (std::vector<std::string>{".config", "prefix.hpx", "thesis.html"}));
    // One that is, is written.
    WriteSite(kPrefix, kPostfix, outside_ + "news.html");
    ExpectSuccess(Wide(outside_ + "news.html"));
}

TEST(LinkTest, LinksCountWhereTheyLead) {
    // run_wine_tests.sh makes the links (see there).
    const char* links = std::getenv("CORVEL_WINE_LINKS");
    if (links == nullptr) SKIP_UNLESS_REQUIRED("no CORVEL_WINE_LINKS folder");
    using Reach = FileReplacement::Reach;
    enum class Open { Read, Prepare };
    struct Case {
        const char* name;
        Open open;
        const char* file;
        Reach reach;
        bool accepted;
    };
    const Case cases[] = {
        {"reading a link to a site file", Open::Read, "link-in.hpx", Reach::InsideSite, true},
        {"reading a link out of the site", Open::Read, "link-out.hpx", Reach::InsideSite, false},
        {"reading through a linked folder", Open::Read, "dir-out\\postfix.hpx", Reach::InsideSite,
         false},
        {"the history as a link out", Open::Prepare, "link-out.hpx", Reach::InsideSite, false},
        {"a new history in a linked folder", Open::Prepare, "dir-out\\new.hpx", Reach::InsideSite,
         false},
        {"the page as a link to a page", Open::Prepare, "page-link.html", Reach::PageRules, true},
        {"a new page in a linked folder", Open::Prepare, "dir-out\\new.html", Reach::PageRules,
         true},
        // The name is plain; where it leads is not.
        {"a new page in a linked dot folder", Open::Prepare, "plain-name\\new.html",
         Reach::PageRules, false},
    };
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(std::string(links) + "\\site").c_str()));
    SiteFolder site;
    ASSERT_EQ(site.Open("."), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        int result = 1;
        if (c.open == Open::Read) {
            const int fd = OpenFileForReading(site, c.file, g_room);
            if (fd >= 0) _close(fd);
            result = fd >= 0 ? 0 : 1;
        } else {
            FileReplacement target;
            result = target.Prepare(site, c.file, FileReplacement::InPlace::Allowed, c.reach);
        }
        EXPECT_EQ(result, c.accepted ? 0 : 1) << errno;
        if (!c.accepted) {
            EXPECT_EQ(errno, EXDEV);
        }
    }
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"dir-out", "link-in.hpx", "link-out.hpx", "own.hpx",
                                        "page-link.html", "plain-name"}));
    EXPECT_EQ(ListDirectory("dir-out"),
              (std::vector<std::string>{".hidden", "page.html", "postfix.hpx"}));
    site.Close();
    ASSERT_TRUE(SetCurrentDirectoryW(previous));
}

namespace {

// options.hpx as another program or another run opens it.
HANDLE OpenOptionsElsewhere() {
    return CreateFileW(L"options.hpx", GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The byte that the site lock covers, far past any data.
OVERLAPPED SiteLockByte() {
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFE;
    where.OffsetHigh = 0x7FFFFFFF;
    return where;
}

}  // namespace

// Another program's lock on the lock byte, shared or exclusive, is waited
// for only so long: the run gives up with its box rather than freeze.
TEST_F(FileLayerTest, ALockHeldElsewhereIsGivenUpOnInTime) {
    for (const DWORD mode : {DWORD{0}, DWORD{LOCKFILE_EXCLUSIVE_LOCK}}) {
        SCOPED_TRACE(mode == 0 ? "shared" : "exclusive");
        const HANDLE other = OpenOptionsElsewhere();
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        OVERLAPPED where = SiteLockByte();
        ASSERT_TRUE(LockFileEx(other, mode | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "Could not lock options.hpx!");
        const ULONGLONG waited = GetTickCount64() - start;
        EXPECT_GE(waited, (kSiteLockWaitSeconds - 1) * 1000ull);
        EXPECT_LT(waited, (kSiteLockWaitSeconds + 10) * 1000ull);
        LetGoOfRun(TestRun());
        ReleaseLines(TestRun().pieces);
        CloseHandle(other);
    }
    ExpectSuccess();
}

TEST_F(FileLayerTest, TheSiteLockLeavesTheOptionsReadable) {
    ASSERT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "");
    const HANDLE other = OpenOptionsElsewhere();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Another run cannot take the lock while this one holds it...
    OVERLAPPED where = SiteLockByte();
    EXPECT_FALSE(
        LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
    // ...but anyone can read the file.
    char bytes[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(other, bytes, sizeof bytes, &got, nullptr));
    EXPECT_GT(got, 0u);
    ReleaseSiteLock(TestRun());
    EXPECT_TRUE(
        LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
    CloseHandle(other);
    ReleaseLines(TestRun().pieces);
}

// The run reads and writes the site it is given, from the folder's handle,
// wherever the working directory is: here another site beside it, which
// must not change. While the folder is open it cannot be renamed, so the
// path that names are resolved against cannot go stale.
TEST_F(ReachTest, TheSiteIsTheFolderGivenNotTheWorkingDirectory) {
    const std::string other = outside_;
    WriteFileBytes(other + "options.hpx", OptionsText("news.html"));
    WriteFileBytes(other + "prefix.hpx", "other prefix\r\n");
    WriteFileBytes(other + "postfix.hpx", "other postfix\r\n");
    WriteFileBytes(other + "news.html", "other page");
    const DirSnapshot otherBefore = Snapshot(other);
    const std::string prefix = "<html>\r\n";
    const std::string postfix = "</html>\r\n";
    WriteSite(prefix, postfix, "pages\\news.html");
    ASSERT_TRUE(CreateDirectoryW(L"pages", nullptr));
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(Wide(other).c_str()));
    const int result = RunAndShow(Entry{"Head", "news"});
    const std::wstring renamed = Wide(dir_ + "-renamed");
    const BOOL moved = MoveFileW(Wide(dir_).c_str(), renamed.c_str());
    if (moved) MoveFileW(renamed.c_str(), Wide(dir_).c_str());
    ASSERT_TRUE(SetCurrentDirectoryW(previous));
    EXPECT_EQ(result, 0) << (boxes_.Texts().empty() ? "" : boxes_.Texts()[0]);
    EXPECT_EQ(ReadFileBytes("pages\\news.html"), prefix + EntryBytes("Head", "news") + postfix);
    EXPECT_EQ(ReadFileBytes("postfix.hpx"), EntryBytes("Head", "news") + postfix);
    EXPECT_EQ(Snapshot(other), otherBefore) << "the working directory's site changed";
    EXPECT_FALSE(moved) << "the open site folder was renamed";
}
