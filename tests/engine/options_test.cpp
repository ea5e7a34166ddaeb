/*
 * Writes options.hpx files byte by byte, has ReadOptions load them into the shared Run, and checks
 * the five values, the messages on failure and the site lock. The Run of TestRun() outlives each
 * test, so values, pieces and the lock carry over from one reading to the next; a test that needs
 * a clean start or end has to release them itself.
 */
#include "engine/options.h"
#include "engine/update_run.h"

#include <string>
#include <vector>

#include "engine/allocation.h"
#include "engine/line_list.h"
#include "engine/run.h"
#include "site_fixture.h"

namespace {

std::vector<std::string> Values() {
    std::vector<std::string> values;
    for (const OptionValue* v : {&TestRun().options.pagePath, &TestRun().options.paragraphBreak,
                                 &TestRun().options.beforeHeadline,
                                 &TestRun().options.afterHeadline, &TestRun().options.afterEntry}) {
        values.emplace_back(v->Text(), v->Length());
    }
    return values;
}

// The fault tests call this so that the next reading starts without the values an earlier one left
// in the shared Run.
void ReleaseValues() {
    for (OptionValue* v : {&TestRun().options.pagePath, &TestRun().options.paragraphBreak,
                           &TestRun().options.beforeHeadline, &TestRun().options.afterHeadline,
                           &TestRun().options.afterEntry}) {
        v->Release();
    }
}

struct OptionsCase {
    const char* name;
    std::string file;
    // Five entries in the order of Values(); a line the file lacks is expected as an empty string.
    std::vector<std::string> values;
};

}  // namespace

TEST_F(SiteTest, OptionsAreTheFirstFiveWholeLines) {
    const std::string l253(253, 'a');
    const std::string l254(254, 'b');
    const std::string l300(300, 'c');
    const OptionsCase cases[] = {
        {"CR LF line ends", "p\r\nq\r\nr\r\ns\r\nt\r\n", {"p", "q", "r", "s", "t"}},
        {"bare LF line ends", "p\nq\nr\ns\nt\n", {"p", "q", "r", "s", "t"}},
        {"blanks and tabs are kept",
         " p \r\n\tq\r\nr \r\ns\r\nt\r\n",
         {" p ", "\tq", "r ", "s", "t"}},
        {"lines after the fifth are ignored", "p\nq\nr\ns\nt\nu\nv\n", {"p", "q", "r", "s", "t"}},
        {"three lines", "p\r\nq\r\nr\r\n", {"p", "q", "r", "", ""}},
        {"empty file", "", {"", "", "", "", ""}},
        {"empty second line", "p\r\n\r\nr\r\ns\r\nt\r\n", {"p", "", "r", "s", "t"}},
        {"last line without a line end keeps all of it",
         "p\nq\nr\ns\nabc",
         {"p", "q", "r", "s", "abc"}},
        {"0xA2 in lines 3 to 5 is a line feed",
         "p\nq\n\xA2r\xA2\ns\xA2s\n\xA2\n",
         {"p", "q", "\nr\n", "s\ns", "\n"}},
        {"0xA2 in lines 1 and 2 stays",
         "p\xA2\n\xA2q\nr\ns\nt\n",
         {"p\xA2", "\xA2q", "r", "s", "t"}},
        {"0xA2 ending a last line without a line end",
         "p\nq\nr\ns\nt\xA2",
         {"p", "q", "r", "s", "t\n"}},
        {"C2 A2, a cent sign saved by a UTF-8 editor, in lines 3 to 5 is a line feed",
         "p\nq\n\xC2\xA2r\xC2\xA2\ns\xC2\xC2\xA2s\n\xC2\xA2\n",
         {"p", "q", "\nr\n", "s\xC2\ns", "\n"}},
        {"C2 A2 in lines 1 and 2 and a C2 before other bytes stay",
         "p\xC2\xA2\n\xC2\xA2q\n\xC2r\xC2\ns\xC2\xC2\nt\xC2",
         {"p\xC2\xA2", "\xC2\xA2q", "\xC2r\xC2", "s\xC2\xC2", "t\xC2"}},
        {"C2 A2 ending a last line without a line end",
         "p\nq\nr\ns\nt\xC2\xA2",
         {"p", "q", "r", "s", "t\n"}},
        {"253 characters", l253 + "\r\nq\r\nr\r\ns\r\nt\r\n", {l253, "q", "r", "s", "t"}},
        {"254 characters", l254 + "\r\nq\r\nr\r\ns\r\nt\r\n", {l254, "q", "r", "s", "t"}},
        {"300 characters", l300 + "\r\nq\r\nr\r\ns\r\nt\r\n", {l300, "q", "r", "s", "t"}},
        {"300 characters in line 4", "p\nq\nr\n" + l300 + "\nt\n", {"p", "q", "r", l300, "t"}},
        {"lone CR stays in the value", "p\rx\nq\nr\ns\nt\n", {"p\rx", "q", "r", "s", "t"}},
        {"a byte order mark before the first line is no part of it",
         "\xEF\xBB\xBFp\r\nq\r\nr\r\ns\r\nt\r\n",
         {"p", "q", "r", "s", "t"}},
        {"a byte order mark alone on the first line",
         "\xEF\xBB\xBF\r\nq\r\nr\r\ns\r\nt\r\n",
         {"", "q", "r", "s", "t"}},
        {"only the first one, and only at the start of the file",
         "\xEF\xBB\xBF\xEF\xBB\xBFp\xEF\xBB\xBF\n\xEF\xBB\xBFq\nr\ns\nt\n",
         {"\xEF\xBB\xBFp\xEF\xBB\xBF", "\xEF\xBB\xBFq", "r", "s", "t"}},
        {"Ctrl-Z at the start of line 3", "p\r\nq\r\n\x1Ar\r\ns\r\nt\r\n", {"p", "q", "", "", ""}},
        {"Ctrl-Z inside line 2", "p\nq\x1Aq\nr\n", {"p", "q", "", "", ""}},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes("options.hpx", c.file);
        // A piece left in the list beforehand shows that the reading empties it, at the head as
        // well as at the tail.
        ASSERT_FALSE(AppendLine(TestRun().pieces, "left over"));
        EXPECT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "");
        ReplaceOptionMarkers(TestRun().options, PageEncoding::Windows1252);
        EXPECT_EQ(Values(), c.values);
        EXPECT_EQ(TestRun().pieces.head, nullptr);
        EXPECT_EQ(TestRun().pieces.tail, nullptr);
    }
    // A successful reading leaves the site lock with the run, which would carry it into the next
    // test.
    ReleaseSiteLock(TestRun());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(SiteTest, MissingOptionsFileShowsItsBoxAndChangesNothing) {
    WriteFileBytes("options.hpx", "kept\nq\nr\ns\nt\n");
    ASSERT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "");
    ASSERT_EQ(::unlink(At("options.hpx").c_str()), 0);
    EXPECT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())),
              "There was an error opening options.hpx for reading!");
    // The failed reading must not have touched the values of the one before it.
    EXPECT_EQ(Values()[0], "kept");
    // A directory of that name exists but cannot be read as a file; it must give the same message
    // as a missing file.
    ASSERT_EQ(RunShell("mkdir options.hpx"), 0);
    EXPECT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())),
              "There was an error opening options.hpx for reading!");
}

TEST_F(SiteTest, OptionsOutOfMemoryIsReported) {
    WriteFileBytes("options.hpx", "p\nq\nr\ns\nt\n");
    ReleaseValues();
    // Armed only now, with the file written and the old values gone, so that the fault falls into
    // ReadOptions.
    SetAllocationFault(1, AllocationFault::Once);
    EXPECT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())),
              "Not enough memory to read options.hpx!");
    SetAllocationFault(0, AllocationFault::Off);
}

#ifndef _WIN32
// Not on Windows: flock(1); tests/win32 checks the LockFileEx lock.
TEST_F(SiteTest, OptionsHoldTheSiteLockUntilReleased) {
    WriteFileBytes("options.hpx", "p\nq\nr\ns\nt\n");
    ASSERT_EQ(MessageOf(ReadOptions(TestRun(), TestSite())), "");
    // With -n, flock gives up at once with a non-zero status while another holder has the lock.
    EXPECT_NE(RunShell("flock -n options.hpx true"), 0);
    ReleaseSiteLock(TestRun());
    EXPECT_EQ(RunShell("flock -n options.hpx true"), 0);
    // A run that fails reading the options gives the lock up before its
    // box waits: the box looks for itself.
    static int lockTaken = -1;
    // The presenter tries the lock at the moment the box would show. lockTaken is static so that a
    // lambda without captures can reach it, and its start value of -1 fails the check below if no
    // box comes at all.
    const ErrorBoxPresenter recorder = SetErrorBoxPresenter(
        [](const ErrorBoxRequest&) { lockTaken = RunShell("flock -n options.hpx true"); });
    SetAllocationFault(1, AllocationFault::FromThenOn);
    ReleaseValues();
    EXPECT_EQ(RunAndShow(TestRun(), Entry{"H", "t"}), 1);
    SetAllocationFault(0, AllocationFault::Off);
    SetErrorBoxPresenter(recorder);
    EXPECT_EQ(lockTaken, 0) << "the box waited with the site locked";
}
#endif
