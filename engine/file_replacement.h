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
//
// The protocol is written once, in file_replacement.cpp (the states a
// replacement passes through are listed at its top), over the calls of the
// system's side (replacement_side.h), which also holds that system's state.
#pragma once

#include "engine/replacement_side.h"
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
    using Reach = ReplacementReach;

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

    // True when the target existed when it was found and `name` names it
    // (under this name or another).
    bool Replaces(const SiteFolder& site, const char* name) {
        return side_.IsTargetFile(site, name);
    }
    // The target and the temporary file as the system names them (on
    // Windows their full UTF-16 paths).
    const ReplacementSide::Char* TargetPath() const { return side_.TargetPath(); }
    const ReplacementSide::Char* TempPath() const { return side_.TempPath(); }

    // Whether Prepare chose to write the target in place: then nothing is
    // written before the commit, which begins with BeginInPlace. Never on
    // Windows.
    bool WritesInPlace() const { return mode_ == Mode::InPlace; }
    // The target's own descriptor, blocking and at its start, for the caller
    // to write the new version through; Commit then cuts it there, syncs it
    // and closes it. Gives -1 (errno set) on failure.
    int BeginInPlace();
    // After a rename's Commit: a descriptor that reads the new version, now
    // under the target's name, from its start (pread), until Abandon; -1
    // where the system keeps none (Windows).
    int CommittedFd() const { return side_.CommittedFd(); }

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

    int Choose(InPlace inPlace);
    int ChooseInPlace();
    int FailPrepare(int error);
    int CreateTemp();
    void RemoveStaleTemps();
    int CommitInPlace();
    void ForgetTemp();

    Mode mode_ = Mode::None;
    bool exists_ = false;
    bool tempCreated_ = false;
    bool finished_ = false;
    bool inPlaceBegun_ = false;
    UniqueFd fd_;
    ReplacementSide side_;
};
