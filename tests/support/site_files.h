// Test support shared by the engine and proof tests, the fuzz targets and
// the benchmark: byte-exact files, directory listings and snapshots, and
// temporary directories. Nothing here changes the current directory, and
// nothing depends on a test framework: a setup that fails throws.
#pragma once

#include <map>
#include <string>
#include <vector>

std::string ReadFileBytes(const std::string& path);  // "<missing>" when it cannot be read
// Creates or empties the file and writes `bytes`; throws std::runtime_error on failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);         // also a dangling link
unsigned ModeOf(const std::string& path);         // permission bits, following links; 0 if missing
std::string LinkTarget(const std::string& path);  // "" when no link
// Names in `dir` other than "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& dir);
// Removes `path` and everything below it, making directories writable first.
void RemoveTree(const std::string& path);

// Every entry below `dir`, by relative path: a file as "mode:bytes", a link
// as "link:target", a directory as "dir:mode", anything else by its type
// (a FIFO is never opened, which would block).
using DirSnapshot = std::map<std::string, std::string>;
DirSnapshot Snapshot(const std::string& dir);

// Relative paths of temporary files the engine leaves beside its targets.
std::vector<std::string> TempFiles(const DirSnapshot& snapshot);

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
