// The Windows side of a file replacement (replacement_side.h): full UTF-16
// paths with the \\?\ prefix, a temporary file held by opening it without
// sharing until the commit, ReplaceFileW or MoveFileExW to put it in place.
// Nothing is ever written in place: a target that cannot be replaced so is
// refused.
#pragma once

#include <cerrno>
#include <cstddef>

#include "engine/unique_fd.h"
#include "engine/win32/path_room.h"

class ReplacementSide {
  public:
    using Char = wchar_t;
    static constexpr bool kWritesInPlace = false;
    static constexpr bool kTempStaysOpen = true;
    static constexpr bool kLeftoverMayBeOnlyCopy = true;
    static constexpr std::size_t kRandomChars = 16;
    static constexpr const char kRandomAlphabet[] = "0123456789abcdef";
    static constexpr int kCreateAttempts = 16;

    // errno and the system's last error.
    class KeptError {
      public:
        KeptError();
        ~KeptError();
        KeptError(const KeptError&) = delete;
        KeptError& operator=(const KeptError&) = delete;

      private:
        int errno_;
        unsigned long error_;
    };

    int Fail(int error);

    int Find(const SiteFolder& site, const char* path, ReplacementReach reach, bool* exists);
    bool RenameForbidden() const { return false; }
    bool RenameLosesWhatTargetKeeps() const { return false; }

    const wchar_t* TargetName() const;
    wchar_t* TempName(std::size_t* room);
    int RandomBytes(unsigned char* out, std::size_t count);
    TempCreated CreateTemp(UniqueFd* fd);
    TempHeld HoldTemp(int /*fd*/) { return TempHeld::Yes; }
    void ForgetTemp() {}
    void ListTempNames(const wchar_t* stem, std::size_t length,
                       void (*visit)(void* context, const wchar_t* name), void* context);
    void RemoveIfStale(const wchar_t* name, bool exists);
    int ConfirmNewTarget(int fd);

    int GiveTempWhatTargetCarries(int fd, bool exists);
    int SyncTemp(int fd);
    TempPut PutInPlace(bool exists);
    // The replacement was written through to the disk.
    int SyncFolder() { return 0; }
    void RemoveTemp();

    int TargetForWriting() { return Fail(EBADF), -1; }
    int CutAndCloseTarget() { return Fail(EBADF); }
    void CloseTarget() {}
    void Release() {}

    bool IsTargetFile(const SiteFolder& site, const char* name);
    int CommittedFd() const { return -1; }
    const wchar_t* TargetPath() const { return target_; }
    const wchar_t* TempPath() const { return temp_; }

  private:
    bool exists_ = false;
    unsigned long attributes_ = 0;
    unsigned long volume_ = 0;
    unsigned long long index_ = 0;
    std::size_t folderLength_ = 0;  // of the target's path, its last backslash included
    wchar_t target_[kWidePathSize] = {};
    wchar_t temp_[kWidePathSize] = {};
    wchar_t resolved_[kWidePathSize] = {};  // the target as its folder's handle resolves it
    FileNameRoom room_;
};
