// How a file is replaced: the one protocol for every system, over the few
// calls of its side (replacement_side.h). A replacement passes through
// these states; what is on disk in each:
//
//   Empty      nothing held. The target is as it was; what killed runs
//              left beside it (".corvel-HASH.RANDOM") may be there too.
//   Found      (inside Prepare) the target resolved, its reach checked, its
//              folder and an existing target open. Nothing on disk changed.
//   Written    a rename was chosen: the temporary file exists beside the
//              target, created exclusively (mode 0600; hidden on Windows),
//              held (an flock, or no sharing), and known to the signal
//              cleanup; the caller writes the new version to Fd(). Killed
//              runs' leftovers for this target that no one holds are gone,
//              nothing else. The target is as it was.
//   Finished   the temporary file has the target's group, mode and
//              attributes and is synced; closed and held by its lock, or
//              still open where the system holds it so. Target unchanged.
//   Committed  the temporary file's name is gone and the target's name
//              holds the new version; the folder is synced (NotDurable
//              where that failed). Where the system's replace left the new
//              version under the temporary name alone, that file stays
//              and is no run's leftover to remove while the target is
//              missing.
//   InPlace    a target that a rename would change (owner, hard links) or
//              cannot replace: nothing is created, the target's own checked
//              descriptor is held. Unchanged until the commit begins
//              (BeginInPlace); then the caller writes through it, and the
//              commit cuts it to the new length and syncs it. Only a failure
//              after BeginInPlace leaves it partial.
//   Abandoned  the temporary file is removed, everything closed: back to
//              Empty with the target as it was.
//
// Empty -> Found -> Written -> Finished -> Committed, or -> InPlace ->
// Committed; from every state Abandon leads back to Empty.
#include "engine/file_replacement.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <type_traits>

namespace {

using Char = ReplacementSide::Char;

// A temporary file is named ".corvel-" HASH "." RANDOM: HASH stands for the
// target's name, so that a run removes only what a killed run left for the
// same target; RANDOM makes the name unpredictable. The name's length does
// not depend on the target's, so every name the file system allows works.
constexpr const char kTempPrefix[] = ".corvel-";
constexpr std::size_t kHashDigits = 16;
constexpr std::size_t kStemLength = sizeof kTempPrefix - 1 + kHashDigits + 1;
constexpr std::size_t kRandomChars = ReplacementSide::kRandomChars;
constexpr std::size_t kAlphabetSize = sizeof ReplacementSide::kRandomAlphabet - 1;

std::size_t NameLength(const Char* name) {
    return std::char_traits<Char>::length(name);
}

// FNV-1a over the name's units: a stable name for the target within its
// directory.
std::uint64_t NameHash(const Char* name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const Char* p = name; *p; ++p) {
        hash = (hash ^ static_cast<std::make_unsigned_t<Char>>(*p)) * 1099511628211ull;
    }
    return hash;
}

// "<prefix><hash>." for the target's `name` into `out` (kStemLength units
// and its NUL).
void WriteStem(const Char* name, Char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t n = 0;
    for (const char* p = kTempPrefix; *p; ++p) out[n++] = static_cast<Char>(*p);
    const std::uint64_t hash = NameHash(name);
    for (std::size_t i = 0; i < kHashDigits; ++i) {
        out[n++] = static_cast<Char>(kHex[(hash >> (4 * (kHashDigits - 1 - i))) & 0xF]);
    }
    out[n++] = static_cast<Char>('.');
    out[n] = Char{};
}

}  // namespace

int FileReplacement::Prepare(const SiteFolder& site, const char* path, InPlace inPlace,
                             Reach reach) {
    Abandon();
    exists_ = false;
    if (side_.Find(site, path, reach, &exists_) != 0) {
        const ReplacementSide::KeptError kept;
        Abandon();
        return 1;
    }
    return Choose(inPlace);
}

int FileReplacement::Choose(InPlace inPlace) {
    const bool allowed = inPlace == InPlace::Allowed && ReplacementSide::kWritesInPlace;
    if (exists_ && side_.RenameForbidden()) {
        // Written in place, where allowed; refused before anything changes
        // otherwise.
        if (!allowed) return FailPrepare(EPERM);
        return ChooseInPlace();
    }
    if (exists_ && allowed && side_.RenameLosesWhatTargetKeeps()) return ChooseInPlace();
    // Without a target, a leftover may be the only copy of its content.
    if (exists_ || !ReplacementSide::kLeftoverMayBeOnlyCopy) RemoveStaleTemps();
    if (CreateTemp() == 0) {
        mode_ = Mode::Rename;
        // A new file goes where its temporary one went, which must be the
        // folder just checked, not one put under its name since.
        if (exists_ || side_.ConfirmNewTarget(fd_.Get()) == 0) return 0;
        return FailPrepare(errno);
    }
    // A directory that admits no new file, around a file that may be
    // written: write that file in place at commit time, where allowed.
    const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
    if (!exists_ || !refused || !allowed) return FailPrepare(errno);
    return ChooseInPlace();
}

int FileReplacement::FailPrepare(int error) {
    Abandon();
    errno = error;
    return 1;
}

// Nothing is written until the commit, which goes through the target's own
// descriptor (BeginInPlace).
int FileReplacement::ChooseInPlace() {
    mode_ = Mode::InPlace;
    inPlaceBegun_ = false;
    return 0;
}

// Removes the temporary files that killed runs left for this target, as the
// side tells a stale one from a live one (a live run holds its own). A name
// of another length is no temporary file of ours, and nothing here can fail
// the run.
void FileReplacement::RemoveStaleTemps() {
    const ReplacementSide::KeptError kept;
    Char stem[kStemLength + 1];
    WriteStem(side_.TargetName(), stem);
    side_.ListTempNames(
        stem, kStemLength,
        [](void* context, const Char* name) {
            auto* self = static_cast<FileReplacement*>(context);
            if (NameLength(name) == kStemLength + kRandomChars) {
                self->side_.RemoveIfStale(name, self->exists_);
            }
        },
        this);
}

// Beside the target, so that the replacement is a rename within one
// directory; unguessable, so that nobody can put a file or a link there
// first; created only where nothing is.
int FileReplacement::CreateTemp() {
    std::size_t room = 0;
    Char* name = side_.TempName(&room);
    if (kStemLength + kRandomChars >= room) return side_.Fail(ENAMETOOLONG);
    WriteStem(side_.TargetName(), name);
    Char* suffix = name + kStemLength;
    for (int attempt = 0; attempt < ReplacementSide::kCreateAttempts; ++attempt) {
        unsigned char random[kRandomChars];
        if (side_.RandomBytes(random, kRandomChars) != 0) return 1;
        for (std::size_t i = 0; i < kRandomChars; ++i) {
            suffix[i] =
                static_cast<Char>(ReplacementSide::kRandomAlphabet[random[i] % kAlphabetSize]);
        }
        suffix[kRandomChars] = Char{};
        switch (side_.CreateTemp(&fd_)) {
            case TempCreated::NameTaken:
                continue;
            case TempCreated::Failed:
                return 1;
            case TempCreated::Yes:
                break;
        }
        tempCreated_ = true;
        if (!fd_.Valid()) return 1;
        switch (side_.HoldTemp(fd_.Get())) {
            case TempHeld::Yes:
                return 0;
            case TempHeld::Lost:
                // Another run's cleanup took it, or holds it to remove it,
                // before it was held: a new name.
                fd_.Reset();
                ForgetTemp();
                continue;
            case TempHeld::Failed:
                return 1;
        }
    }
    return side_.Fail(EEXIST);
}

int FileReplacement::Finish() {
    if (mode_ == Mode::InPlace) return 0;
    if (mode_ != Mode::Rename || !fd_.Valid() || finished_) return side_.Fail(EBADF);
    if (side_.GiveTempWhatTargetCarries(fd_.Get(), exists_) != 0) return 1;
    if (side_.SyncTemp(fd_.Get()) != 0) return 1;
    finished_ = true;
    // Where the open file is what holds it, it stays open until Commit, so
    // that no other run takes it for a leftover.
    if (ReplacementSide::kTempStaysOpen) return 0;
    return fd_.Close() == 0 ? 0 : 1;
}

FileReplacement::CommitResult FileReplacement::Commit() {
    if (mode_ == Mode::InPlace) {
        return CommitInPlace() == 0 ? CommitResult::Done : CommitResult::NotReplaced;
    }
    if (mode_ != Mode::Rename || !finished_) {
        side_.Fail(EBADF);
        return CommitResult::NotReplaced;
    }
    if (fd_.Valid() && fd_.Close() != 0) {
        side_.Fail(EIO);
        return CommitResult::NotReplaced;
    }
    switch (side_.PutInPlace(exists_)) {
        case TempPut::NotReplaced:
            return CommitResult::NotReplaced;
        case TempPut::OnlyCopyLeft:
            // From here on that file may be the only copy: it stays.
            tempCreated_ = false;
            mode_ = Mode::None;
            return CommitResult::NotReplaced;
        case TempPut::Done:
            break;
    }
    ForgetTemp();
    mode_ = Mode::None;
    return side_.SyncFolder() == 0 ? CommitResult::Done : CommitResult::NotDurable;
}

int FileReplacement::BeginInPlace() {
    if (mode_ != Mode::InPlace) {
        side_.Fail(EBADF);
        return -1;
    }
    const int target = side_.TargetForWriting();
    if (target < 0) return -1;
    inPlaceBegun_ = true;
    return target;
}

int FileReplacement::CommitInPlace() {
    mode_ = Mode::None;
    if (!inPlaceBegun_) {
        side_.CloseTarget();
        return side_.Fail(EBADF);
    }
    return side_.CutAndCloseTarget();
}

// The temporary file is no longer this run's to remove.
void FileReplacement::ForgetTemp() {
    tempCreated_ = false;
    side_.ForgetTemp();
}

void FileReplacement::Abandon() {
    const ReplacementSide::KeptError kept;
    fd_.Reset();
    side_.CloseTarget();
    if (tempCreated_) {
        side_.RemoveTemp();
        ForgetTemp();
    }
    side_.Release();
    mode_ = Mode::None;
    finished_ = false;
}
