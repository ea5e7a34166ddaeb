// The Windows side of file replacement: the new version is written to a
// file of its own beside the target, under a name nobody can guess, flushed
// to the disk, and then put in place by ReplaceFileW, which keeps the old
// file's attributes, ACLs and streams, or by MoveFileExW for a target that
// does not exist yet. The file is at every moment its old or its new content.
//
// A read-only target, a directory, and a target that another process holds
// open without sharing are refused, never replaced behind anyone's back.
// File names are Windows-1252, as the engine holds them; they are converted
// to UTF-16 here, and long ones are used with the \\?\ prefix. This class
// shows no messages; it gives 0 or 1 and leaves errno (and the Windows
// error) set.
#pragma once

#include <cstddef>

#include "engine/unique_fd.h"

class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Checks that an existing target can be written and creates the file
    // that the new version is written to (Fd()).
    int Prepare(const char* path);
    int Fd() const { return fd_.Get(); }

    bool TargetExists() const { return exists_; }
    // Whether the target is the file `volume`/`index` names.
    bool IsTarget(unsigned long volume, unsigned long long index) const {
        return exists_ && volume == volume_ && index == index_;
    }
    // UTF-16 names, as the calls take them.
    const wchar_t* TargetPath() const { return target_; }
    const wchar_t* TempPath() const { return temp_; }

    // Gives the new version the old one's attributes, flushes it to the
    // disk and closes it. Nothing visible has changed yet.
    int Finish();

    enum class CommitResult {
        Done,         // in place and on the disk
        NotReplaced,  // the target is as it was
        NotDurable,   // kept for the POSIX layer's sake; not given here
    };
    // Puts the new version in place.
    CommitResult Commit();

    // Closes and removes whatever Prepare created. Safe to call at any time.
    void Abandon();

  private:
    int CreateTemp();

    bool prepared_ = false;
    bool exists_ = false;
    bool tempCreated_ = false;
    unsigned long attributes_ = 0;
    unsigned long volume_ = 0;
    unsigned long long index_ = 0;
    UniqueFd fd_;
    wchar_t target_[32768] = {};
    wchar_t temp_[32768] = {};
};
