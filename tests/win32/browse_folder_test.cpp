// The folder chooser's answers, each way the shell's calls may go: the file
// dialog, the folder tree where COM gives none, and the failures that must
// not look like Cancel. The calls are faked through g_browseCalls; the
// folder is real, with a name that is not ASCII.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/browse_folder.h"
#include "platform/win32/browse_calls.h"
#include "platform/win32/text.h"
// After windows.h, which it needs.
#include <objbase.h>

namespace {

// Global because the fakes are plain functions with no state of their own; SetUp fills it before
// each case runs.
std::wstring g_folder;
// A path longer than MAX_PATH, which the calls may give.
const std::wstring kLongPath = L"\\\\?\\C:\\" + std::wstring(300, L'\u00e9');
bool g_treeShown = false;

HRESULT NoFileDialog(IFileOpenDialog**) {
    // The error COM gives for a class that is not registered; it is this failure that sends the
    // chooser on to the folder tree.
    return REGDB_E_CLASSNOTREG;
}
HRESULT Chosen(IFileOpenDialog&, HWND) {
    return S_OK;
}
HRESULT Cancelled(IFileOpenDialog&, HWND) {
    // Cancel arrives as a failure code too, so SUCCEEDED alone cannot tell it from the E_FAIL of
    // NotShown; the exact value has to be compared.
    return HRESULT_FROM_WIN32(ERROR_CANCELLED);
}
HRESULT NotShown(IFileOpenDialog&, HWND) {
    return E_FAIL;
}
HRESULT TheFolder(IFileOpenDialog&, IShellItem** item) {
    // A real shell item for the real folder, so that the system's own getPath can turn it back
    // into a path.
    return SHCreateItemFromParsingName(g_folder.c_str(), nullptr, IID_PPV_ARGS(item));
}
HRESULT NoResult(IFileOpenDialog&, IShellItem** item) {
    *item = nullptr;
    return E_UNEXPECTED;
}
HRESULT NoPath(IShellItem&, PWSTR* path) {
    *path = nullptr;
    return E_INVALIDARG;  // an item outside the file system
}
HRESULT LongPath(IShellItem&, PWSTR* path) {
    // The prefix has 7 characters and 300 follow, so with the final null this is 308 * 2 = 616
    // bytes. The block comes from CoTaskMemAlloc because the shell gives such paths that way and
    // the receiver frees them with CoTaskMemFree.
    const std::size_t bytes = (kLongPath.size() + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*path, kLongPath.c_str(), bytes);
    return S_OK;
}
PIDLIST_ABSOLUTE TreeChoosesTheFolder(BROWSEINFOW*) {
    g_treeShown = true;
    PIDLIST_ABSOLUTE list = nullptr;
    // A null list is also how the tree says Cancel, so if the folder could not be parsed, the case
    // would end as kCancelled and fail on its expected choice.
    return SUCCEEDED(SHParseDisplayName(g_folder.c_str(), nullptr, &list, 0, nullptr)) ? list
                                                                                       : nullptr;
}
PIDLIST_ABSOLUTE TreeCancelled(BROWSEINFOW*) {
    g_treeShown = true;
    return nullptr;
}
BOOL NoPathFromList(PCIDLIST_ABSOLUTE, PWSTR, DWORD) {
    return FALSE;
}
BOOL LongPathFromList(PCIDLIST_ABSOLUTE, PWSTR path, DWORD size) {
    // The size counts characters. The path needs 308 with its null, so a buffer of MAX_PATH (260)
    // is turned down here and only a larger one gets the path.
    if (size <= kLongPath.size()) return FALSE;
    std::memcpy(path, kLongPath.c_str(), (kLongPath.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

// The cases are built before SetUp has set g_folder, so they name the expected path by kind and
// the test looks it up later.
enum class Answer { kNone, kTheFolder, kLongPath };

struct BrowseCase {
    const char* name;
    Win32BrowseCalls calls;  // nullptr: the system's own
    FolderChoice choice;
    Answer path;
    bool tree;  // the old folder tree was shown
};

class BrowseFolderTest : public ::testing::TestWithParam<BrowseCase> {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // GetTempPathW ends its answer with a backslash, so the name can follow directly.
        g_folder = std::wstring(temp) + L"Caf\u00e9 \u00e9";
        CreateDirectoryW(g_folder.c_str(), nullptr);
        // The whole table is saved here, before the test body puts fakes in, so a fake of one case
        // cannot reach the next.
        m_saved = g_browseCalls;
        g_treeShown = false;
    }
    void TearDown() override {
        g_browseCalls = m_saved;
        RemoveDirectoryW(g_folder.c_str());
    }

  private:
    Win32BrowseCalls m_saved{};
};

constexpr auto kSystem = nullptr;

// The calls are filled in by position. In the Cancelled and NotShown cases getResult still offers
// the folder, so a chooser that asked for the result after either would give a path and fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowseFolderTest,
    ::testing::Values(
        BrowseCase{"FileDialogGivesTheFolder",
                   {kSystem, Chosen, TheFolder, kSystem, kSystem, kSystem},
                   FolderChoice::kChosen,
                   Answer::kTheFolder,
                   false},
        BrowseCase{"FileDialogGivesALongPath",
                   {kSystem, Chosen, TheFolder, LongPath, kSystem, kSystem},
                   FolderChoice::kChosen,
                   Answer::kLongPath,
                   false},
        BrowseCase{"FileDialogCancelled",
                   {kSystem, Cancelled, TheFolder, kSystem, kSystem, kSystem},
                   FolderChoice::kCancelled,
                   Answer::kNone,
                   false},
        BrowseCase{"FileDialogNotShown",
                   {kSystem, NotShown, TheFolder, kSystem, kSystem, kSystem},
                   FolderChoice::kFailed,
                   Answer::kNone,
                   false},
        BrowseCase{"FileDialogGivesNoResult",
                   {kSystem, Chosen, NoResult, kSystem, kSystem, kSystem},
                   FolderChoice::kFailed,
                   Answer::kNone,
                   false},
        BrowseCase{"FileDialogGivesNoPath",
                   {kSystem, Chosen, TheFolder, NoPath, kSystem, kSystem},
                   FolderChoice::kFailed,
                   Answer::kNone,
                   false},
        BrowseCase{"NoFileDialogTheTreeGivesTheFolder",
                   {NoFileDialog, kSystem, kSystem, kSystem, TreeChoosesTheFolder, kSystem},
                   FolderChoice::kChosen,
                   Answer::kTheFolder,
                   true},
        BrowseCase{
            "NoFileDialogTheTreeGivesALongPath",
            {NoFileDialog, kSystem, kSystem, kSystem, TreeChoosesTheFolder, LongPathFromList},
            FolderChoice::kChosen,
            Answer::kLongPath,
            true},
        BrowseCase{"NoFileDialogTheTreeCancelled",
                   {NoFileDialog, kSystem, kSystem, kSystem, TreeCancelled, kSystem},
                   FolderChoice::kCancelled,
                   Answer::kNone,
                   true},
        BrowseCase{"NoFileDialogTheTreeGivesNoPath",
                   {NoFileDialog, kSystem, kSystem, kSystem, TreeChoosesTheFolder, NoPathFromList},
                   FolderChoice::kFailed,
                   Answer::kNone,
                   true}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return info.param.name; });

TEST_P(BrowseFolderTest, GivesWhatTheUserChoseAndNeverTakesAFailureForCancel) {
    const BrowseCase& c = GetParam();
    // The fakes in place of the system's calls that the case names.
    const Win32BrowseCalls& fake = c.calls;
    if (fake.createFileDialog) g_browseCalls.createFileDialog = fake.createFileDialog;
    if (fake.show) g_browseCalls.show = fake.show;
    if (fake.getResult) g_browseCalls.getResult = fake.getResult;
    if (fake.getPath) g_browseCalls.getPath = fake.getPath;
    if (fake.browseForFolder) g_browseCalls.browseForFolder = fake.browseForFolder;
    if (fake.pathFromIdList) g_browseCalls.pathFromIdList = fake.pathFromIdList;

    // Filled beforehand to show that Cancel and failure empty the path instead of leaving the
    // caller's old text in it.
    std::string path = "left from before";
    EXPECT_EQ(BrowseForFolder(nullptr, "Choose", "Choose the folder", path), c.choice);
    EXPECT_EQ(g_treeShown, c.tree);
    const std::wstring want = c.path == Answer::kTheFolder  ? g_folder
                              : c.path == Answer::kLongPath ? kLongPath
                                                            : std::wstring();
    EXPECT_EQ(path, Utf8FromWide(want.data(), want.size()));
}

}  // namespace
