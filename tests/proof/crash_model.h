// What a power cut may leave of a recorded run, after any of its calls, in
// two models of a file system:
//
// Strong, as ext4 with data=ordered: every change persists in the order
// made, except that file data not synced since it was written may be lost
// in whole 4 KiB blocks (a lost block reads as it was at the file's last
// sync, or as zeros beyond that size).
//
// Weak, as POSIX promises: only what an fsync made durable is certain, a
// file's data and attributes by an fsync of the file, a name by an fsync
// of its directory. Every other change since then persists or is lost on
// its own, a write in 512-byte sectors each on its own, so a rename may
// persist while the data it names does not.
//
// A crash state is picked by a set of units: each unit a change (a block,
// a sector, an attribute, a name) that may persist or be lost there.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "crash_trace.h"

enum class Model { Strong, Weak };
const char* ModelName(Model model);

// One file as a crash leaves it.
struct CrashFile {
    std::string content;
    bool created = false;  // made by the run; otherwise changed in place
    unsigned mode = 0;     // for a file the run made
    long uid = -1;
    long gid = -1;
    std::map<std::string, std::string> attributes;
};

struct CrashState {
    std::map<std::string, int> names;  // every name the run touched: its file, -1 none
    std::map<int, CrashFile> files;    // the files those names hold
};

// A change that a crash at some point may keep or lose.
struct CrashUnit {
    std::size_t op = 0;  // the recorded change it is part of
    int inode = -1;
    off_t from = 0;  // the bytes it covers, for data
    off_t to = 0;
};

class CrashModel {
  public:
    // `creatorUid` and `creatorGid` own the files the run makes; `umask` is
    // the run's.
    CrashModel(const Recording& recording, Model model, unsigned umask, long creatorUid,
               long creatorGid);

    Model Kind() const { return model_; }
    const Recording& Run() const { return recording_; }
    // A crash point after each recorded call.
    std::size_t Points() const { return recording_.calls.size(); }
    // What a crash right after call `point` may keep or lose.
    const std::vector<CrashUnit>& Units(std::size_t point) const { return units_[point]; }
    // The state a crash right after `point` leaves when just the units
    // marked in `kept` persist.
    CrashState State(std::size_t point, const std::vector<bool>& kept) const;
    // log2 of the number of crash states over all points.
    double Log2States() const;

  private:
    bool Durable(std::size_t op, std::size_t point) const;
    std::vector<CrashUnit> PendingUnits(std::size_t point) const;
    CrashFile FileAt(int inode, std::size_t point, const std::vector<bool>& kept) const;

    Recording recording_;
    Model model_;
    unsigned umask_;
    long uid_;
    long gid_;
    std::vector<std::vector<CrashUnit>> units_;
};
