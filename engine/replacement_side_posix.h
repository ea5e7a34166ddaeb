// The POSIX side of a file replacement (replacement_side.h): every name is
// opened relative to the target's directory, the temporary file is held by
// an flock, and a target is written in place where a rename would lose its
// owner or its other hard links. Its temporary files are removed also when
// the program is ended by SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include "engine/unique_fd.h"

class ReplacementSide {
  public:
    using Char = char;
    static constexpr bool kWritesInPlace = true;
    static constexpr bool kTempStaysOpen = false;
    static constexpr bool kLeftoverMayBeOnlyCopy = false;
    static constexpr std::size_t kRandomChars = 10;
    static constexpr const char kRandomAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static constexpr int kCreateAttempts = 100;

    class KeptError {
      public:
        KeptError() : saved_(errno) {}
        ~KeptError() { errno = saved_; }
        KeptError(const KeptError&) = delete;
        KeptError& operator=(const KeptError&) = delete;

      private:
        int saved_;
    };

    int Fail(int error) {
        errno = error;
        return 1;
    }

    int Find(const SiteFolder& site, const char* path, ReplacementReach reach, bool* exists);
    bool RenameForbidden() const;
    bool RenameLosesWhatTargetKeeps() const;

    const char* TargetName() const { return base_; }
    char* TempName(std::size_t* room) {
        *room = sizeof temp_;
        return temp_;
    }
    int RandomBytes(unsigned char* out, std::size_t count);
    TempCreated CreateTemp(UniqueFd* fd);
    TempHeld HoldTemp(int fd);
    void ForgetTemp();
    void ListTempNames(const char* stem, std::size_t length,
                       void (*visit)(void* context, const char* name), void* context);
    void RemoveIfStale(const char* name, bool exists);
    int ConfirmNewTarget(int /*fd*/) { return 0; }

    int GiveTempWhatTargetCarries(int fd, bool exists);
    int SyncTemp(int fd);
    TempPut PutInPlace(bool exists);
    int SyncFolder();
    void RemoveTemp();

    int TargetForWriting();
    int CutAndCloseTarget();
    void CloseTarget() { oldFd_.Reset(); }
    void Release();

    bool IsTargetFile(const SiteFolder& site, const char* name) const;
    int CommittedFd() const { return committedFd_.Get(); }
    const char* TargetPath() const { return target_; }
    const char* TempPath() const { return temp_; }

  private:
    int Locate(const SiteFolder& site, const char* path);
    int Probe(const SiteFolder& site, ReplacementReach reach, bool* exists);
    int FolderTakesPage(const char* where) const;
    int LooksLikeOldPage() const;
    int CopyAttributes(int fd);

    bool exists_ = false;
    struct stat old_ {};
    UniqueFd oldFd_;        // the old version: its attributes, or written in place
    UniqueFd lockFd_;       // holds the temporary file's lock until the commit
    UniqueFd committedFd_;  // the lock's descriptor after the commit, for reading
    int liveSlot_ = -1;     // where a signal finds the temporary file to remove
    UniqueFd dirFd_;        // the target's directory: names in it stay short
    char target_[PATH_MAX] = {};
    char base_[NAME_MAX + 1] = {};
    char temp_[NAME_MAX + 1] = {};
    // The extended attributes on their way: the largest list and value
    // Linux allows.
    char names_[64 * 1024];
    char value_[64 * 1024];
    char current_[64 * 1024];
};
