// Puts a new version of a file in place so that the file is at every moment
// either its old or its new content: the new version is written to a fresh
// temporary file beside the target, given what the old file carries, synced,
// and put in its place. A live temporary file is held so that no other run
// takes it for one a killed run left.
//
// On POSIX systems the old file's group, mode and extended attributes are
// kept, the new version is renamed over it and the directory is synced.
// Symbolic links are followed to the file they name, which is replaced while
// the link stays. Where the caller allows it, a target that a rename cannot
// replace, or whose owner or other hard links a rename would lose (a
// directory that admits no new file, another account's file), is written in
// place at commit time by the caller, through the descriptor opened and
// checked here (BeginInPlace), from files already on disk: nothing of the
// new version is gathered in memory. Where the caller does not allow it,
// such a target is refused. Only a regular file or a new one is a target: a
// FIFO, a socket or a device is refused before it is opened. A temporary
// file is removed also when the program is ended by SIGTERM, SIGINT or
// SIGHUP.
//
// On Windows the new version is put in place by ReplaceFileW, which keeps
// the old file's ACLs and streams (its attributes are given to the new file
// first), or by MoveFileExW for a target that does not exist yet, or where
// ReplaceFileW left the new version under its temporary name. Nothing is
// ever written in place there: a target that cannot be replaced so (a
// device, or one held open without sharing) is refused whatever the caller
// allows.
//
// An existing target that cannot be written (read-only) is refused, never
// replaced behind its owner's back. File names are UTF-8. This class shows
// no messages; it gives 0 or 1 and leaves errno set.
#pragma once

#ifndef _WIN32
#include <limits.h>
#include <sys/stat.h>
#endif

#include "engine/unique_fd.h"

class SiteFolder;

class FileReplacement {
  public:
    enum class InPlace { Allowed, Refused };
    // Where the target may lie. InsideSite: in the site folder or below,
    // after links. PageRules: anywhere, but outside the site folder only
    // where no name on its resolved path begins with ".", its
    // name is a page's, its folder holds no options.hpx and lies on a file
    // system that holds files, it has no execute bit, and it is new or a
    // regular file whose first bytes look like a page (site_reach.h).
    // Prepare refuses anything else with EXDEV, checking the descriptors
    // that are then written through.
    enum class Reach { InsideSite, PageRules };

    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Resolves `path` (a relative one against the folder of `site`), checks
    // that an existing target can be written and may be reached, removes
    // what killed runs left for this target and creates the file that the
    // new version is written to (Fd()). A FIFO, a socket or a device is
    // refused before it is opened. The caller holds the site lock.
    int Prepare(const SiteFolder& site, const char* path, InPlace inPlace, Reach reach);
    // The new version's file; -1 for a target written in place.
    int Fd() const { return fd_.Get(); }

    // The target as it was found: whether it exists, and its identity.
#ifdef _WIN32
    bool IsTarget(unsigned long volume, unsigned long long index) const {
        return exists_ && volume == volume_ && index == index_;
    }
    // UTF-16 names, as the calls take them.
    const wchar_t* TargetPath() const {
        return target_;
    }
    const wchar_t* TempPath() const {
        return temp_;
    }
    // Nothing is written in place on Windows.
    bool WritesInPlace() const {
        return false;
    }
    int BeginInPlace() {
        return -1;
    }
    int CommittedFd() const {
        return -1;
    }
#else
    bool IsTarget(const struct stat& other) const {
        return exists_ && other.st_dev == old_.st_dev && other.st_ino == old_.st_ino;
    }
    // Whether Prepare chose to write the target in place: then nothing is
    // written before the commit, which begins with BeginInPlace.
    bool WritesInPlace() const {
        return mode_ == Mode::InPlace;
    }
    // The target's own descriptor, blocking and at its start, for the caller
    // to write the new version through; Commit then cuts it there, syncs it
    // and closes it. Gives -1 (errno set) on failure.
    int BeginInPlace();
    // After a rename's Commit: a descriptor that reads the new version, now
    // under the target's name, from its start (pread), until Abandon.
    int CommittedFd() const {
        return committedFd_.Get();
    }
#endif

    // Gives the new version what the old one carries (group, mode, extended
    // attributes; the owner too where allowed), syncs it and, for a rename,
    // closes it; for a target written in place it does nothing. Nothing
    // visible has changed yet.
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

    Mode mode_ = Mode::None;
    bool exists_ = false;
    bool tempCreated_ = false;
    UniqueFd fd_;
#ifdef _WIN32
    // Set by Finish: the temporary file stays open without sharing until
    // Commit, so that no other run takes it for a leftover.
    bool finished_ = false;
    unsigned long attributes_ = 0;
    unsigned long volume_ = 0;
    unsigned long long index_ = 0;
    wchar_t target_[32768] = {};
    wchar_t temp_[32768] = {};
#else
    enum class TempLock { Held, Lost, Failed };
    int Locate(const SiteFolder& site, const char* path);
    int Probe(const SiteFolder& site, Reach reach);
    int FolderTakesPage(const char* where) const;
    int LooksLikeOldPage() const;
    bool RenameChangesPage() const;
    int Choose(InPlace inPlace);
    int FailPrepare(int error);
    int ChooseInPlace();
    TempLock LockTemp();
    int CopyAttributes();
    int CommitInPlace();
    void ForgetTemp();

    struct stat old_ {};
    UniqueFd oldFd_;        // the old version: its attributes, or written in place
    UniqueFd lockFd_;       // holds the temporary file's lock until the commit
    UniqueFd committedFd_;  // the lock's descriptor after the commit, for reading
    int liveSlot_ = -1;     // where a signal finds the temporary file to remove
    bool inPlaceBegun_ = false;
    UniqueFd dirFd_;  // the target's directory: names in it stay short
    char target_[PATH_MAX] = {};
    char base_[NAME_MAX + 1] = {};
    char temp_[NAME_MAX + 1] = {};
#endif
};
