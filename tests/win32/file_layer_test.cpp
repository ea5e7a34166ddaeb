// The engine's file layer on Windows: what the POSIX suites check with
// permissions, FIFOs and links, checked with what Windows has instead (the
// read-only attribute, files held open without sharing, devices, long
// paths, names in UTF-16, LockFileEx).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/file_system.h"
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run_files.h"
#include "engine/update_run.h"
#include "platform/win32/win32.h"
#include "site_fixture.h"

namespace {

const std::string kPrefix = "<html>\r\n<body>\r\n";
const std::string kPostfix = "<h2>Old</h2>\r\n<p>old news</p>\r\n<hr>\r\n</body>\r\n</html>\r\n";

std::string Entry(const std::string& headline, const std::string& text) {
    return "<h2>" + headline + "</h2>\r\n<p>" + text + "</p>\r\n<hr>\r\n";
}

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The bytes of the file that the UTF-16 `name` names; the C++ streams would
// take a char name in the ANSI code page.
std::string ReadWide(const std::wstring& name) {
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
std::string Snapshot() {
    std::string all;
    for (const std::string& name : ListDirectory(".")) {
        all += name + ":" + std::to_string(Attributes(name)) + ":" + ReadFileBytes(name) + "\n";
    }
    return all;
}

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
        const std::string before = Snapshot();
        boxes_.Clear();
        EXPECT_EQ(RunUpdate("New", "news"), 1);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{box});
        EXPECT_EQ(Snapshot(), before);
    }
    void ExpectSuccess(const std::wstring& page = L"news.html") {
        boxes_.Clear();
        EXPECT_EQ(RunUpdate("H", "t"), 0);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
        EXPECT_EQ(ReadWide(page), kPrefix + Entry("H", "t") + kPostfix);
        EXPECT_EQ(ReadFileBytes("postfix.hpx"), Entry("H", "t") + kPostfix);
    }
};

}  // namespace

TEST_F(FileLayerTest, AFailedRunChangesNoFile) {
    struct Case {
        const char* name;
        const char* pagePath;   // nullptr: the site's own
        const char* remove;     // a file to take away, or nullptr
        const char* directory;  // a directory to make, or nullptr
        std::string box;
    };
    const Case cases[] = {
        {"no options file", nullptr, "options.hpx", nullptr,
         "There was an error opening options.hpx for reading!"},
        {"no prefix file", nullptr, "prefix.hpx", nullptr,
         "There was an error opening prefix.hpx for writing!"},
        {"prefix is a directory", nullptr, "prefix.hpx", "prefix.hpx",
         "There was an error opening prefix.hpx for writing!"},
        {"no postfix file", nullptr, "postfix.hpx", nullptr,
         "Could not read postfix.hpx for read!"},
        {"page in a missing directory", "nodir\\news.html", nullptr, nullptr,
         "There was an error opening nodir\\news.html for writing!"},
        {"page path names a directory", "sub", nullptr, "sub",
         "There was an error opening sub for writing!"},
        {"page path is a device", "NUL", nullptr, nullptr,
         "There was an error opening NUL for writing!"},
        {"page path is the postfix file", ".\\postfix.hpx", nullptr, nullptr,
         "There was an error opening .\\postfix.hpx for writing!"},
        // The file system ignores case: the same file under another name.
        {"page path is the prefix file in capitals", "PREFIX.HPX", nullptr, nullptr,
         "There was an error opening PREFIX.HPX for writing!"},
        {"page path is the options file", "options.hpx", nullptr, nullptr,
         "There was an error opening options.hpx for writing!"},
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
        {"news.html", "There was an error opening news.html for writing!"},
        {"postfix.hpx", "Could not read postfix.hpx for write!"},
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
        {"news.html", 0, "There was an error opening news.html for writing!"},
        {"news.html", FILE_SHARE_READ, "There was an error opening news.html for writing!"},
        // An editor that reads the history and lets others read it too.
        {"postfix.hpx", FILE_SHARE_READ, "Could not read postfix.hpx for write!"},
        {"postfix.hpx", FILE_SHARE_READ | FILE_SHARE_WRITE,
         "Could not read postfix.hpx for write!"},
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
    EXPECT_NE(Attributes("news.html") & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ListDirectory("."),
              (std::vector<std::string>{"news.html", "options.hpx", "postfix.hpx", "prefix.hpx"}));
}

TEST_F(FileLayerTest, WindowsNamesAreConvertedFromWindows1252) {
    // é, ê, the euro sign and a curly quote: bytes of Windows-1252 that are
    // other characters in other code pages.
    SCOPED_TRACE("ANSI code page " + std::to_string(GetACP()));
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
    EXPECT_EQ(RunUpdate("H", "t"), 0);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{});
    EXPECT_EQ(ReadWide(L"nouvelles-\u00E9t\u00EA-\u20AC-\U0001F4F0.html"),
              prefix + Entry("H", "t") + kPostfix);
    // Windows-1252 bytes are no UTF-8: no file is named by them.
    writeSite("bad\xE9.html");
    ExpectFailureChangesNothing("There was an error opening bad\xE9.html for writing!");
}

TEST_F(FileLayerTest, LongPathsWork) {
    // Deeper than MAX_PATH (260) allows without the \\?\ prefix.
    wchar_t here[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, here), 0u);
    std::wstring dir = std::wstring(L"\\\\?\\") + here;
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        const std::string part(60, static_cast<char>('a' + i));
        dir += L"\\" + Wide(part);
        relative += part + "\\";
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << GetLastError();
    }
    const std::string page = relative + "news.html";
    ASSERT_GT(page.size(), 360u);
    WriteSite(kPrefix, kPostfix, page);
    ExpectSuccess(dir + L"\\news.html");
    // The tree goes before TearDown, which knows no long paths.
    for (int i = 6; i > 0; --i) {
        if (i == 6) DeleteFileW((dir + L"\\news.html").c_str());
        RemoveDirectoryW(dir.c_str());
        dir.resize(dir.rfind(L'\\'));
    }
}

TEST_F(FileLayerTest, TemporaryFilesAreUnguessableAndBesideTheTarget) {
    FileReplacement first;
    FileReplacement second;
    ASSERT_EQ(first.Prepare("news.html", FileReplacement::InPlace::Allowed,
                            FileReplacement::Reach::PageRules),
              0);
    ASSERT_EQ(second.Prepare("news.html", FileReplacement::InPlace::Allowed,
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
    // The name a run would write the page to, left behind as by a kill; a
    // directory under such a name is no leftover of ours and stays.
    std::wstring leftover, otherDir;
    {
        FileReplacement killed;
        ASSERT_EQ(killed.Prepare("news.html", FileReplacement::InPlace::Allowed,
                                 FileReplacement::Reach::PageRules),
                  0);
        leftover = killed.TempPath();
        FileReplacement another;
        ASSERT_EQ(another.Prepare("news.html", FileReplacement::InPlace::Allowed,
                                  FileReplacement::Reach::PageRules),
                  0);
        otherDir = another.TempPath();
    }
    const HANDLE file = CreateFileW(leftover.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(CreateDirectoryW(otherDir.c_str(), nullptr));
    // Another target's leftover stays too.
    WriteFileBytes(".corvel-0000000000000000.0000000000000000", "another target's");
    ExpectSuccess();
    EXPECT_EQ(GetFileAttributesW(leftover.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(otherDir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(ReadFileBytes(".corvel-0000000000000000.0000000000000000"), "another target's");
    RemoveDirectoryW(otherDir.c_str());
}

TEST_F(FileLayerTest, TheSiteLockLeavesTheOptionsReadable) {
    ASSERT_EQ(ReadOptions(), 0);
    const HANDLE other = CreateFileW(L"options.hpx", GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Another run cannot take the lock while this one holds it...
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFE;
    where.OffsetHigh = 0x7FFFFFFF;
    EXPECT_FALSE(
        LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
    // ...but anyone can read the file.
    char bytes[16];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(other, bytes, sizeof bytes, &got, nullptr));
    EXPECT_GT(got, 0u);
    ReleaseSiteLock();
    EXPECT_TRUE(
        LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where));
    CloseHandle(other);
    ReleaseLines();
}
