/*
 * Turns a recorded run into the states a power cut could leave. The constructor works out, for
 * each crash point, the units still pending there. State then takes one keep-or-lose flag per unit
 * and replays the recorded changes up to that point, first the names and then, through FileAt, the
 * contents of the files those names hold. Flags match units by position, so a flag list belongs to
 * one point of one model. The replay loops stop at the first change past the point, which relies
 * on the changes being ordered by call.
 */
#include "crash_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace {

constexpr off_t kBlock = 4096;  // what ext4 loses of unsynced data at once
constexpr off_t kSector = 512;  // what a disk writes at once

using Kind = FileOp::Kind;

bool IsNameOp(Kind kind) {
    return kind == Kind::Create || kind == Kind::Rename || kind == Kind::Link ||
           kind == Kind::Unlink;
}

// A path without a slash has "." as its parent, so Durable matches it only to a directory sync
// recorded under that name.
std::string Parent(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Grows the content when needed but never shrinks it, and a gap reads as zeros: 3 bytes put at 10
// into 4 bytes of content give 13 bytes, with 4 to 9 zero.
void Put(std::string& content, off_t at, const char* bytes, std::size_t length) {
    const std::size_t end = static_cast<std::size_t>(at) + length;
    if (content.size() < end) content.resize(end, '\0');
    std::memcpy(content.data() + at, bytes, length);
}

}  // namespace

const char* ModelName(Model model) {
    return model == Model::Strong ? "strong" : "weak";
}

CrashModel::CrashModel(const Recording& recording, Model model, unsigned umask, long creatorUid,
                       long creatorGid)
    : recording_(recording), model_(model), umask_(umask), uid_(creatorUid), gid_(creatorGid) {
    // PendingUnits reads recording_ and model_, which are set by now. Computing the units once
    // fixes the order that the kept flags index.
    for (std::size_t point = 0; point < Points(); ++point) units_.push_back(PendingUnits(point));
}

// Made durable by a later sync at or before `point`: of the file for its
// data and attributes, of the directories a name change touches for names.
bool CrashModel::Durable(std::size_t index, std::size_t point) const {
    const FileOp& op = recording_.ops[index];
    std::set<std::string> dirs;
    if (IsNameOp(op.kind)) {
        dirs.insert(Parent(op.path));
        // A rename changes two directories. Within one directory the set holds a single entry, so
        // one sync is enough.
        if (op.kind == Kind::Rename) dirs.insert(Parent(op.from));
    }
    for (std::size_t j = index + 1; j < recording_.ops.size(); ++j) {
        const FileOp& later = recording_.ops[j];
        // The cut comes after the call at `point` has finished, so a sync made by that very call
        // still counts.
        if (later.call > point) break;
        if (!IsNameOp(op.kind) && later.kind == Kind::Sync && later.inode == op.inode) return true;
        // The two directories of a rename may be synced in either order; the name is durable once
        // none is left.
        if (later.kind == Kind::DirSync) dirs.erase(later.path);
    }
    return IsNameOp(op.kind) && dirs.empty();
}

// Strong lists nothing but data, so names, truncations and attributes always survive there. Weak
// lists every change that is not yet durable.
std::vector<CrashUnit> CrashModel::PendingUnits(std::size_t point) const {
    std::vector<CrashUnit> units;
    if (model_ == Model::Strong) {
        // Each 4 KiB block that a write since the file's last sync touched,
        // once, as part of the first such write.
        std::map<int, std::set<off_t>> seen;
        for (std::size_t i = 0; i < recording_.ops.size() && recording_.ops[i].call <= point; ++i) {
            const FileOp& op = recording_.ops[i];
            if (op.kind != Kind::Write || Durable(i, point) || op.data.empty()) continue;
            const off_t end = op.offset + static_cast<off_t>(op.data.size());
            // Units are whole blocks, wider than the write: 200 bytes at 4000 end at 4200 and give
            // 0-4096 and 4096-8192. A second write to a block adds no unit, as losing the block
            // undoes both.
            for (off_t block = op.offset / kBlock; block * kBlock < end; ++block) {
                if (seen[op.inode].insert(block).second) {
                    units.push_back({i, op.inode, block * kBlock, (block + 1) * kBlock});
                }
            }
        }
        return units;
    }
    for (std::size_t i = 0; i < recording_.ops.size() && recording_.ops[i].call <= point; ++i) {
        const FileOp& op = recording_.ops[i];
        if (op.kind == Kind::Sync || op.kind == Kind::DirSync || Durable(i, point)) continue;
        if (op.kind != Kind::Write) {
            // The range stays empty because the change is kept or lost whole; FileAt only looks at
            // whether the unit was kept.
            units.push_back({i, op.inode, 0, 0});
            continue;
        }
        // Torn at sectors of the disk, which lie at multiples of 512 in the file.
        const off_t end = op.offset + static_cast<off_t>(op.data.size());
        // The pieces stay within the written bytes, as FileAt copies them out of the write's own
        // data: 100 bytes at 500 give 500-512 and 512-600.
        for (off_t from = op.offset; from < end;) {
            const off_t to = std::min(end, (from / kSector + 1) * kSector);
            units.push_back({i, op.inode, from, to});
            from = to;
        }
    }
    return units;
}

// Replays one file's changes in order, starting from its content before the run. Weak skips lost
// changes on the way; strong applies everything and puts the lost blocks back at the end.
CrashFile CrashModel::FileAt(int inode, std::size_t point, const std::vector<bool>& kept) const {
    const RecordedInode& recorded = recording_.inodes[static_cast<std::size_t>(inode)];
    CrashFile file;
    file.created = !recorded.existed;
    file.content = recorded.before;
    file.uid = uid_;
    file.gid = gid_;
    const std::vector<CrashUnit>& units = units_[point];
    // Which of the file's pending changes persist, by change; for data, which bytes.
    std::map<std::size_t, std::vector<std::pair<off_t, off_t>>> keptBytes;
    std::set<std::size_t> pending;
    // In the weak replay, a change found in `pending` but not in `keptBytes` is lost, and one
    // found in neither is applied in full.
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (units[u].inode != inode) continue;
        pending.insert(units[u].op);
        if (kept[u]) keptBytes[units[u].op].emplace_back(units[u].from, units[u].to);
    }
    // Strong: the file as of its last sync, for its lost blocks; a file
    // from before the run was durable as it was.
    std::string durable = recorded.before;
    for (std::size_t i = 0; i < recording_.ops.size() && recording_.ops[i].call <= point; ++i) {
        const FileOp& op = recording_.ops[i];
        if (op.inode != inode || IsNameOp(op.kind)) {
            // The mode is set even if the name from this creation was lost, since a later rename
            // or link may still lead to the file.
            if (op.kind == Kind::Create && op.inode == inode) file.mode = op.mode & ~umask_;
            continue;
        }
        // The content is complete here, because the strong replay has applied every earlier write
        // and restores lost blocks only after the loop.
        if (model_ == Model::Strong && op.kind == Kind::Sync) durable = file.content;
        const bool weakPending = model_ == Model::Weak && pending.count(i) != 0;
        if (weakPending && op.kind != Kind::Write && keptBytes.count(i) == 0) continue;
        switch (op.kind) {
            case Kind::Write:
                if (weakPending) {
                    for (const auto& [from, to] : keptBytes[i]) {
                        Put(file.content, from, op.data.data() + (from - op.offset),
                            static_cast<std::size_t>(to - from));
                    }
                } else {
                    Put(file.content, op.offset, op.data.data(), op.data.size());
                }
                break;
            case Kind::Truncate:
                file.content.resize(static_cast<std::size_t>(op.offset), '\0');
                break;
            case Kind::Mode:
                file.mode = op.mode;
                break;
            case Kind::Owner:
                // A negative id leaves that owner or group as it is, as chown does with -1.
                if (op.uid >= 0) file.uid = op.uid;
                if (op.gid >= 0) file.gid = op.gid;
                break;
            case Kind::Attribute:
                file.attributes[op.attrName] = op.attrValue;
                break;
            default:
                break;
        }
    }
    if (model_ == Model::Strong) {
        // Lost blocks read as at the last sync; beyond its size, as zeros.
        for (std::size_t u = 0; u < units.size(); ++u) {
            if (units[u].inode != inode || kept[u]) continue;
            const std::size_t from = static_cast<std::size_t>(units[u].from);
            // The last block may reach past the end of the file, whose size survives in this
            // model. A new, never synced file of 5000 bytes that loses its second block keeps its
            // size, with 4096 to 4999 zero.
            const std::size_t to =
                std::min(file.content.size(), static_cast<std::size_t>(units[u].to));
            for (std::size_t at = from; at < to; ++at) {
                file.content[at] = at < durable.size() ? durable[at] : '\0';
            }
        }
    }
    return file;
}

CrashState CrashModel::State(std::size_t point, const std::vector<bool>& kept) const {
    CrashState state;
    state.names = recording_.names;
    const std::vector<CrashUnit>& units = units_[point];
    std::set<std::size_t> lostNames;
    if (model_ == Model::Weak) {
        for (std::size_t u = 0; u < units.size(); ++u) {
            if (!kept[u] && IsNameOp(recording_.ops[units[u].op].kind))
                lostNames.insert(units[u].op);
        }
    }
    for (std::size_t i = 0; i < recording_.ops.size() && recording_.ops[i].call <= point; ++i) {
        const FileOp& op = recording_.ops[i];
        if (!IsNameOp(op.kind) || lostNames.count(i) != 0) continue;
        switch (op.kind) {
            case Kind::Create:
            case Kind::Link:
                state.names[op.path] = op.inode;
                break;
            case Kind::Rename:
                // The change carries its own file, so a rename can persist although the creation
                // of its source name was lost. The old name is cleared only if it still holds this
                // file.
                state.names[op.path] = op.inode;
                if (state.names[op.from] == op.inode) state.names[op.from] = -1;
                break;
            case Kind::Unlink:
                if (state.names[op.path] == op.inode) state.names[op.path] = -1;
                break;
            default:
                break;
        }
    }
    // Names that share a file get one entry, and a file that no name holds is left out.
    for (const auto& [name, inode] : state.names) {
        if (inode >= 0 && state.files.count(inode) == 0) {
            state.files[inode] = FileAt(inode, point, kept);
        }
    }
    return state;
}

double CrashModel::Log2States() const {
    double top = 0;
    for (const auto& units : units_) top = std::max(top, static_cast<double>(units.size()));
    double sum = 0;
    // Dividing by the largest count keeps exp2 from overflowing with thousands of units. Two
    // points with 3 units each give top 3 and sum 2, so 3 + 1 = 4, for 16 states.
    for (const auto& units : units_) sum += std::exp2(static_cast<double>(units.size()) - top);
    return top + std::log2(sum);
}
