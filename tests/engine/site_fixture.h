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

// Creates a temporary directory, makes it the current directory for the
// test and removes it afterwards.
class SiteTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the three site files; the options' page line is `pagePath`.
    void WriteSite(const std::string& prefix, const std::string& postfix,
                   const std::string& pagePath = "news.html");
    static std::string OptionsText(const std::string& pagePath);

    std::string dir_;
    std::string previousDir_;
    BoxRecorder boxes_;
};
