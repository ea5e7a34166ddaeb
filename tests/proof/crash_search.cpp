/*
 * Searches the crash states of a model for ones that fail a given check. Draws lists compact
 * recipes in the order they should be tried, and worker threads take them one by one, expand each
 * with Candidate, build the state and check it in memory, then in some cases as a folder. A hash
 * of the resulting files tells new states from repeats. The workers share the counters, hashes and
 * losses under one mutex, and a stop flag ends the search early.
 */
#include "crash_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace {

enum class DrawKind { NoneKept, AllKept, LostAlone, KeptAlone, Random, Subset };

// A point with this many units or fewer has every subset of them drawn.
constexpr std::size_t kEveryStateUnits = 10;

// Holds all that Candidate needs, so a draw gives the same state whichever thread expands it and
// whenever.
struct Draw {
    std::size_t point;
    DrawKind kind;
    std::size_t op;  // LostAlone, KeptAlone: the change
    // For Subset the mask of kept units, for Random the seed of the state's own generator,
    // otherwise 0.
    std::uint64_t random;
};

// Each test is for a prefix, so variants such as writev and pwrite64 count too.
bool IsPlainWrite(const std::string& call) {
    return call.rfind("write", 0) == 0 || call.rfind("pwrite", 0) == 0 ||
           call.rfind("sync_file_range", 0) == 0;
}

// The changes pending at a point, in the order made.
std::vector<std::size_t> PendingOps(const CrashModel& model, std::size_t point) {
    std::vector<std::size_t> ops;
    for (const CrashUnit& unit : model.Units(point)) {
        if (std::find(ops.begin(), ops.end(), unit.op) == ops.end()) ops.push_back(unit.op);
    }
    return ops;
}

// The list is the same for the same model, limits and seed, as one generator supplies both the
// random states and the shuffles.
std::vector<Draw> Draws(const CrashModel& model, const SearchLimits& limits) {
    std::mt19937_64 random(limits.seed);
    std::vector<Draw> commits, writes, commitSingles, writeSingles, randoms;
    for (std::size_t p = 0; p < model.Points(); ++p) {
        const bool plainWrite = IsPlainWrite(model.Run().calls[p]);
        std::vector<Draw>& corner = plainWrite ? writes : commits;
        std::vector<Draw>& singles = plainWrite ? writeSingles : commitSingles;
        corner.push_back({p, DrawKind::NoneKept, 0, 0});
        corner.push_back({p, DrawKind::AllKept, 0, 0});
        const std::size_t units = model.Units(p).size();
        if (units <= kEveryStateUnits) {
            // Bit u of the mask stands for unit u: with 3 units the masks run from 0 to 7, and 5
            // keeps units 0 and 2. With no units there is one mask, 0. The masks repeat the two
            // corner states, which the hash later recognises.
            for (std::uint64_t subset = 0; subset < (1ull << units); ++subset) {
                singles.push_back({p, DrawKind::Subset, 0, subset});
            }
            continue;
        }
        for (std::size_t op : PendingOps(model, p)) {
            singles.push_back({p, DrawKind::LostAlone, op, 0});
            singles.push_back({p, DrawKind::KeptAlone, op, 0});
        }
        for (std::size_t r = 0; r < limits.randomPerPoint; ++r) {
            randoms.push_back({p, DrawKind::Random, 0, random()});
        }
    }
    std::vector<Draw> all;
    // Shuffling stays within a phase, so a search cut short has still tried the earlier phases
    // first, spread over many points.
    for (std::vector<Draw>* phase : {&commits, &commitSingles, &writes, &writeSingles, &randoms}) {
        std::shuffle(phase->begin(), phase->end(), random);
        all.insert(all.end(), phase->begin(), phase->end());
    }
    return all;
}

CrashCandidate Candidate(const CrashModel& model, const Draw& draw) {
    const std::vector<CrashUnit>& units = model.Units(draw.point);
    CrashCandidate c{draw.point, std::vector<bool>(units.size(), false), ""};
    std::mt19937_64 random(draw.random);
    // Half the random states keep or lose each change whole, the other half
    // tear them unit by unit.
    const bool whole = (draw.random & 1) != 0;
    // Drawn once per state, so torn states range from nearly all lost to nearly all kept instead
    // of gathering around half.
    const double p = std::uniform_real_distribution<double>(0, 1)(random);
    std::map<std::size_t, bool> byOp;
    for (std::size_t u = 0; u < units.size(); ++u) {
        switch (draw.kind) {
            case DrawKind::NoneKept:
                break;
            case DrawKind::AllKept:
                c.kept[u] = true;
                break;
            case DrawKind::LostAlone:
                c.kept[u] = units[u].op != draw.op;
                break;
            case DrawKind::KeptAlone:
                c.kept[u] = units[u].op == draw.op;
                break;
            case DrawKind::Subset:
                c.kept[u] = ((draw.random >> u) & 1) != 0;
                break;
            case DrawKind::Random:
                if (whole) {
                    // The coin is tossed at a change's first unit and reused for its others, which
                    // keeps them together.
                    if (byOp.count(units[u].op) == 0) byOp[units[u].op] = random() % 2 == 0;
                    c.kept[u] = byOp[units[u].op];
                } else {
                    c.kept[u] = std::uniform_real_distribution<double>(0, 1)(random) < p;
                }
                break;
        }
    }
    // Indexed by the value of DrawKind, so the order here must follow the enum.
    static const char* const kHow[] = {"everything pending lost",
                                       "everything pending kept",
                                       "one change lost",
                                       "one change kept",
                                       "random",
                                       "one of every subset"};
    c.how = kHow[static_cast<int>(draw.kind)];
    return c;
}

// The files a state leaves, as one number: states that hash alike are
// taken for the same folder.
std::size_t StateHash(const CrashState& state) {
    // Mixing depends on order, and the names come sorted from the map, so equal states give equal
    // hashes.
    std::size_t hash = 0;
    const auto mix = [&hash](std::size_t h) {
        hash ^= h + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    };
    for (const auto& [name, inode] : state.names) {
        mix(std::hash<std::string>()(name));
        if (inode < 0) {
            mix(1);
            continue;
        }
        const CrashFile& f = state.files.at(inode);
        mix(std::hash<std::string_view>()(f.content));
        mix(f.content.size());
        // The low bit keeps a created file of mode 0 apart from one that was there before, whose
        // mode is not tracked.
        mix(f.created ? (f.mode << 1) | 1 : 0);
        mix(static_cast<std::size_t>(f.uid) * 31 + static_cast<std::size_t>(f.gid));
        for (const auto& [key, value] : f.attributes)
            mix(std::hash<std::string>()(key + '=' + value));
        // Tells two names linked to one file from two files with equal contents.
        mix(static_cast<std::size_t>(inode));
    }
    return hash;
}

}  // namespace

// `check` runs on several threads at once and outside the mutex, so it must allow concurrent
// calls. The order of the losses depends on the threads' timing.
SearchReport SearchCrashStates(const CrashModel& model, const SearchLimits& limits,
                               const StateCheck& check) {
    const auto start = std::chrono::steady_clock::now();
    SearchReport report;
    report.points = model.Points();
    report.log2States = model.Log2States();
    std::vector<Draw> draws = Draws(model, limits);
    if (limits.draws != 0 && draws.size() > limits.draws) draws.resize(limits.draws);
    std::mutex mutex;
    std::set<std::size_t> seen;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const auto worker = [&] {
        // Each index goes to one worker. The flag is read only between states, so work under way
        // is finished, and the distinct count may pass its limit by up to one for each other
        // worker.
        for (std::size_t i = next++; i < draws.size() && !stop; i = next++) {
            const CrashCandidate candidate = Candidate(model, draws[i]);
            const CrashState state = model.State(candidate.point, candidate.kept);
            // Every draw is checked in memory, repeats included; the hash only limits the folder
            // checks.
            std::string loss = check(model, candidate, state, false);
            bool fresh = false;
            {
                const std::lock_guard<std::mutex> hold(mutex);
                ++report.drawn;
                fresh = seen.insert(StateHash(state)).second;
                if (fresh) ++report.distinct;
                if (fresh && limits.distinct != 0 && report.distinct >= limits.distinct)
                    stop = true;
            }
            // With `folders` on, each new state is built, even one that passed in memory. With it
            // off, only states that failed in memory are built, to confirm the loss.
            if ((fresh && limits.folders) || (!loss.empty() && !limits.folders)) {
                const std::string onDisk = check(model, candidate, state, true);
                if (!onDisk.empty()) loss += (loss.empty() ? "" : "\n") + onDisk;
                // Released at the end of this block, before the lock below is taken; a std::mutex
                // must not be locked twice by one thread.
                const std::lock_guard<std::mutex> hold(mutex);
                ++report.folders;
            }
            if (loss.empty()) continue;
            const std::lock_guard<std::mutex> hold(mutex);
            report.losses.push_back(DescribeCandidate(model, candidate) + "\n" + loss);
            if (limits.stopAtFirstLoss) stop = true;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < std::max(1u, limits.workers); ++w) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

std::string DescribeCandidate(const CrashModel& model, const CrashCandidate& candidate) {
    const Recording& run = model.Run();
    std::ostringstream out;
    out << ModelName(model.Kind()) << " model, power cut after call " << candidate.point + 1
        << " of " << model.Points() << " (" << CallSummary(run.calls[candidate.point]) << "), "
        << candidate.how << ":";
    const std::vector<CrashUnit>& units = model.Units(candidate.point);
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> byOp;  // kept, all
    for (std::size_t u = 0; u < units.size(); ++u) {
        // A new entry starts at 0 and 0. The map is ordered by change, so the lines follow the
        // recording.
        auto& [kept, all] = byOp[units[u].op];
        kept += candidate.kept[u] ? 1 : 0;
        ++all;
    }
    if (byOp.empty()) out << " nothing pending";
    // Runs of alike lines (the writes of one file, all lost) as one.
    std::string last;
    std::size_t repeats = 0;
    // Writes the line held back, with its count. Before the first line `repeats` is 0 and nothing
    // is written.
    const auto flush = [&] {
        if (repeats == 0) return;
        out << "\n  " << last;
        if (repeats > 1) out << " [" << repeats << " such calls]";
    };
    for (const auto& [op, counts] : byOp) {
        // A change with a single unit is never torn. In the strong model the units are only the
        // blocks this write was the first to touch, so the total can be less than the write
        // covers.
        const char* verdict = counts.first == 0               ? "lost"
                              : counts.first == counts.second ? "kept"
                                                              : "torn";
        std::string line = std::string(verdict) + " " + CallSummary(run.calls[run.ops[op].call]);
        if (counts.second > 1) {
            line += " (" + std::to_string(counts.first) + " of " + std::to_string(counts.second) +
                    (model.Kind() == Model::Strong ? " blocks" : " sectors") + " kept)";
        }
        if (line == last) {
            ++repeats;
            continue;
        }
        flush();
        last = line;
        repeats = 1;
    }
    // The last run of lines has no different line after it to push it out.
    flush();
    return out.str();
}

// Below 2^52 a double still holds whole numbers exactly, and rounding removes the error of the
// logarithm: log2 of 10 gives "10" again, while 60.5 gives "2^60.5".
std::string StateCount(double log2) {
    if (log2 < 52)
        return std::to_string(static_cast<unsigned long long>(std::llround(std::exp2(log2))));
    std::ostringstream out;
    out.precision(1);
    out << std::fixed << "2^" << log2;
    return out.str();
}
