// Puts a new version of a file in place so that the file is at every moment
// either its old or its new content: the new version is written to a fresh
// temporary file beside the target, given the old file's group, mode and
// extended attributes, synced, and renamed over it; then the directory is
// synced.
//
// Symbolic links are followed to the file they name, which is replaced while
// the link stays. An existing target that cannot be written is refused, never
// replaced behind its owner's back. Where the caller allows it, a target that
// a rename cannot replace (no regular file, or a directory that admits no new
// file) is written in place at commit time from a copy held in memory; where
// it does not, such a target is refused. This class shows no messages; it
// gives 0 or 1 and leaves errno set.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include "engine/unique_fd.h"

class FileReplacement {
  public:
    enum class InPlace { Allowed, Refused };

    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Resolves `path`, checks that an existing target can be written, removes
    // what killed runs left for this target and creates the file that the new
    // version is written to (Fd()). The caller holds the site lock.
    int Prepare(const char* path, InPlace inPlace);
    int Fd() const { return fd_.Get(); }

    // The target as it was found: whether it exists, and its identity.
    bool IsTarget(const struct stat& other) const {
        return exists_ && other.st_dev == old_.st_dev && other.st_ino == old_.st_ino;
    }

    // Gives the new version what the old one carries (group, mode, extended
    // attributes; the owner too where allowed), syncs it and, for a rename,
    // closes it. Nothing visible has changed yet.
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
    enum class Mode { None, Rename, InPlace };

    int CreateTemp();
    void RemoveStaleTemps();
    int CopyAttributes();
    int CommitInPlace();

    Mode mode_ = Mode::None;
    bool exists_ = false;
    bool tempCreated_ = false;
    struct stat old_ {};
    UniqueFd fd_;
    UniqueFd oldFd_;  // the old version, for its extended attributes
    UniqueFd dirFd_;  // the target's directory: names in it stay short
    char target_[PATH_MAX] = {};
    char base_[NAME_MAX + 1] = {};
    char temp_[NAME_MAX + 1] = {};
};
