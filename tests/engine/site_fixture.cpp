/*
 * Gives every SiteTest a new temporary folder, opened as the one shared site, and offers helpers
 * that run an update there and turn its outcome into an exit code. SetUp has to open the site
 * before a test reads or updates it, and TearDown closes it before the folder is removed.
 */
#include "site_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#ifdef _WIN32
#include <filesystem>
#include <random>
#endif

#include "engine/run.h"

// Built on first use and kept until the program ends, so its state passes from test to test.
Run& TestRun() {
    static Run run;
    return run;
}

SiteFolder& TestSite() {
    static SiteFolder site;
    return site;
}

namespace {
int Shown(const UpdateResult& result) {
    ShowRunError(result);
    // Asked first, so a result that is too long gives 2 even if it also carries an error.
    if (result.tooLong) return 2;
    return result.error ? 1 : 0;
}
}  // namespace

int RunAndShow(const Entry& entry) {
    return Shown(RunUpdate(TestSite(), entry));
}

int RunAndShow(Run& run, const Entry& entry) {
    return Shown(RunUpdate(run, TestSite(), entry));
}

namespace {
std::string g_siteDir;
}  // namespace

const std::string& SiteTest::SiteDir() {
    return g_siteDir;
}

std::string SiteTest::At(const std::string& name) {
#ifdef _WIN32
    const bool absolute = name.size() > 1 && (name[1] == ':' || name[0] == '\\' || name[0] == '/');
    return absolute ? name : g_siteDir + "\\" + name;
#else
    return name[0] == '/' ? name : g_siteDir + "/" + name;
#endif
}

#ifndef _WIN32
int SiteTest::RunShell(const std::string& command) {
    // The leading :: picks the free function; without it this method would call itself.
    return ::RunShell("cd '" + g_siteDir + "' && " + command);
}
#endif

void SiteTest::SetUp() {
#ifdef _WIN32
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    // No mkdtemp: a random name, made or failed by create_directory.
    std::random_device random;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("corvel-test-" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    dir_ = dir.string();
#else
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/corvel-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
#endif
    g_siteDir = dir_;
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // unprivileged cases work here too
#ifdef _WIN32
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
#endif
    ASSERT_EQ(TestSite().Open(dir_.c_str()), 0);
}

void SiteTest::TearDown() {
    TestSite().Close();
#ifdef _WIN32
    // Windows does not remove a folder that is the current directory of a process, so the test
    // leaves it first.
    ASSERT_EQ(::chdir(previousDir_.c_str()), 0);
#endif
    RemoveTree(dir_);
}

std::string SiteTest::OptionsText(const std::string& pagePath) {
    return pagePath + kFramedOptionsTail;
}

void SiteTest::WriteSite(const std::string& prefix, const std::string& postfix,
                         const std::string& pagePath) {
    WriteFileBytes("options.hpx", OptionsText(pagePath));
    WriteFileBytes("prefix.hpx", prefix);
    WriteFileBytes("postfix.hpx", postfix);
}
