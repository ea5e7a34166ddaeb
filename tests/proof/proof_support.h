// Support for the proof tests: running the update driver (also under strace
// or as another user) in a site directory, and reading a site's state back
// byte for byte. Thread-safe: nothing here changes the current directory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/engine/site_fixture.h"  // ReadFileBytes, WriteFileBytes

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv[0] (searched in PATH) with `argv`, standard input from
// /dev/null, both outputs captured. Kills it after `timeoutSeconds`.
ProcessResult RunProcess(const std::vector<std::string>& argv, double timeoutSeconds = 60);

// The update driver built with the tests.
const std::string& DriverPath();

unsigned ModeOf(const std::string& path);         // permission bits, following links; 0 if missing
std::string LinkTarget(const std::string& path);  // "" when no link

// A fresh directory under `parent`, open to every user (unprivileged cases
// run in it), removed with everything in it on destruction.
class TempDir {
  public:
    explicit TempDir(const std::string& parent = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Every entry below `dir`, by relative path: a file as "mode:bytes", a link
// as "link:target", a directory as "dir:mode", anything else by its type.
using DirSnapshot = std::map<std::string, std::string>;
DirSnapshot Snapshot(const std::string& dir);

// Relative paths of temporary files the engine leaves beside its targets.
std::vector<std::string> TempFiles(const DirSnapshot& snapshot);

// The text-file layer's rules, for the expected output: input ends at
// Ctrl-Z, CR LF reads as LF, and every LF is written as CR LF.
std::string TextRoundTrip(const std::string& bytes);
