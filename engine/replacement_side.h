// The system's side of a file replacement: the few calls that the one
// protocol in file_replacement.cpp makes, and what the system lets it do.
// Each system has one class ReplacementSide with the same members, which
// holds that system's state of one replacement (names, descriptors, the
// target's identity) in fixed storage: nothing here allocates.
//
// What every side gives:
//   Char                       the unit of its file names (UTF-8 bytes, or
//                              UTF-16 on Windows)
//   kWritesInPlace             whether a target may be written in place at all
//   kTempStaysOpen             whether the temporary file stays open from
//                              Finish to Commit (it holds it there), or is
//                              closed by Finish and held by a lock
//   kLeftoverMayBeOnlyCopy     whether a failed commit can leave the new
//                              version under its temporary name alone, so
//                              that no leftover is removed while the target
//                              is missing
//   kRandomChars, kRandomAlphabet, kCreateAttempts   the temporary names
//   KeptError                  keeps errno (and the system's own code) over
//                              a scope
//   Fail(error)                sets errno (and the system's own code); gives 1
//   Find(site, path, reach, &exists)   resolves the target (a relative
//                              path from the site's folder), checks its
//                              reach and whether it may be written; opens
//                              what it finds
//   RenameForbidden(), RenameLosesWhatTargetKeeps()   for an existing target
//   TargetName()               the target's name within its folder
//   TempName(&room)            where the temporary file's name is written
//   RandomBytes(out, count)    unpredictable bytes for a temporary name
//   CreateTemp(&fd)            creates the file at TempName, exclusively
//   HoldTemp(fd)               marks it live, so that no other run removes it
//   ForgetTemp()               it is no longer this run's to remove
//   ListTempNames(stem, length, visit, context)   the folder's names that
//                              begin with stem, as the system compares names
//   RemoveIfStale(name, exists)   removes a killed run's temporary file
//   ConfirmNewTarget(fd)       for a new target: the temporary file lies
//                              where the target will
//   GiveTempWhatTargetCarries(fd, exists)   group, mode, attributes
//   SyncTemp(fd)               its data on the disk
//   PutInPlace(exists)         the rename or replacement
//   SyncFolder()               the folder's entry on the disk
//   RemoveTemp()               removes the temporary file
//   TargetForWriting(), CutAndCloseTarget(), CloseTarget()   in place
//   Release()                  lets go of everything else
//   IsTargetFile(site, name)   whether the site's file `name` is the target
//                              as it was found
#pragma once

#include <cstddef>

class SiteFolder;

// Where a target may lie: see FileReplacement::Reach.
enum class ReplacementReach { InsideSite, PageRules };

enum class TempCreated { Yes, NameTaken, Failed };
enum class TempHeld { Yes, Lost, Failed };
enum class TempPut {
    Done,
    NotReplaced,
    // The target's old version is gone and the new one is still under its
    // temporary name, which must now stay.
    OnlyCopyLeft,
};

#ifdef _WIN32
#include "engine/win32/replacement_side.h"
#else
#include "engine/replacement_side_posix.h"
#endif
