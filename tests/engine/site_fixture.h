// Engine test support: a fresh site directory per test, open as the site
// folder of its runs and the current directory while it runs (where the
// test names its files), and a recorder that stands in for the message box.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/update_run.h"
#include "tests/support/box_recorder.h"
#include "tests/support/entries.h"
#include "tests/support/process.h"  // RunShell
#include "tests/support/site_files.h"

struct Run;

// The tests' one run, in static storage as the program's is: what a test
// reads or releases of a run's state (its options, its pieces) is this one's.
Run& TestRun();

// The test's site folder, open while it runs: every run of the test updates
// the site in it.
SiteFolder& TestSite();

// An update of TestSite() as the form runs it: the run, then the box of its
// failure.
// Gives 0, 1 for a failed run, 2 for an entry too long for the page, as the
// update driver's exit status does.
int RunAndShow(const Entry& entry);
int RunAndShow(Run& run, const Entry& entry);

// Creates a temporary directory, opens it as TestSite() for the test and
// removes it afterwards. The working directory stays where it is (on
// Windows, whose file layer tests name files through the system's own
// calls, it is the site's). The file helpers below shadow those of
// site_files.h and process.h in the tests' bodies: a relative name there is
// a name in the site folder.
class SiteTest : public ::testing::Test {
  public:
    // The running test's site folder, and `name` in it (an absolute name as
    // it is).
    static const std::string& SiteDir();
    static std::string At(const std::string& name);

  protected:
    void SetUp() override;
    void TearDown() override;

    static std::string ReadFileBytes(const std::string& name) { return ::ReadFileBytes(At(name)); }
    static void WriteFileBytes(const std::string& name, const std::string& bytes) {
        ::WriteFileBytes(At(name), bytes);
    }
    static bool FileExists(const std::string& name) { return ::FileExists(At(name)); }
    static unsigned ModeOf(const std::string& name) { return ::ModeOf(At(name)); }
    static std::string LinkTarget(const std::string& name) { return ::LinkTarget(At(name)); }
    static std::vector<std::string> ListDirectory(const std::string& name) {
        return ::ListDirectory(At(name));
    }
    static DirSnapshot Snapshot(const std::string& name) { return ::Snapshot(At(name)); }
#ifndef _WIN32
    // A shell command run in the site folder.
    static int RunShell(const std::string& command);
#endif

    // Writes the three site files; the options' page line is `pagePath`.
    void WriteSite(const std::string& prefix, const std::string& postfix,
                   const std::string& pagePath = "news.html");
    static std::string OptionsText(const std::string& pagePath);

    std::string dir_;
    std::string previousDir_;
    BoxRecorder boxes_;
};
