// Puts a new version of a file in place so that the file is at every moment
// either its old or its new content, in the manner of a lock file: the new
// version is written beside the target under a fixed temporary name, synced,
// and renamed over it; then the directory is synced.
//
// Symbolic links are followed to the file they name, which is replaced while
// the link stays. An existing target that cannot be written is refused, never
// replaced behind its owner's back. A target that a rename cannot replace (no
// regular file, or a directory that admits no new file) is written in place
// at commit time from a copy held in memory. This class shows no messages;
// it gives 0 or 1 and leaves errno set.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include "engine/unique_fd.h"

class FileReplacement {
  public:
    enum class Mode { None, Rename, InPlace };

    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Resolves `path`, checks that an existing target can be written and
    // creates the file that the new version is written to (Fd()).
    int Prepare(const char* path);
    int Fd() const { return fd_.Get(); }
    Mode GetMode() const { return mode_; }

    // The target as it was found: whether it exists, and its identity.
    bool TargetExists() const { return exists_; }
    bool IsTarget(const struct stat& other) const {
        return exists_ && other.st_dev == old_.st_dev && other.st_ino == old_.st_ino;
    }
    const char* TargetPath() const { return target_; }
    const char* TempPath() const { return temp_; }

    // Gives the new version the old one's owner and mode, syncs it and, for a
    // rename, closes it. Nothing visible has changed yet.
    int Finish();

    enum class CommitResult {
        Done,         // in place and synced
        NotReplaced,  // the target is as it was (or, written in place, unknown)
        NotDurable,   // renamed into place, but the directory sync failed
    };
    // Puts the new version in place and syncs the directory.
    CommitResult Commit();

    // Closes and removes whatever Prepare created. Safe to call at any time.
    void Abandon();

  private:
    int CreateTemp();
    int CommitInPlace();

    Mode mode_ = Mode::None;
    bool exists_ = false;
    bool tempCreated_ = false;
    struct stat old_ {};
    UniqueFd fd_;
    char target_[PATH_MAX] = {};
    char dir_[PATH_MAX] = {};
    char temp_[PATH_MAX] = {};
};

// Syncs the directory `dir`, so that a rename in it survives a crash.
int SyncDirectory(const char* dir);
