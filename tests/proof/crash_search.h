// Draws crash states of a model and checks them. At the points of
// creations, renames, syncs and attributes first, then at those of plain
// writes: the state that keeps everything pending and the one that loses
// it, then each pending change lost alone and kept alone (at a point with
// ten units or fewer, every subset of them instead); then random states:
// each change kept or lost whole, or each unit kept with a probability
// drawn per state. States that leave the same files are checked once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crash_model.h"

struct CrashCandidate {
    std::size_t point = 0;
    std::vector<bool> kept;
    std::string how;  // which draw made it, for messages
};

struct SearchLimits {
    std::size_t distinct = 40;  // distinct states checked as folders; 0: no limit
    std::size_t randomPerPoint = 2;
    std::size_t draws = 0;  // at most this many states drawn; 0: no limit
    std::uint64_t seed = 1;
    unsigned workers = 2;
    bool stopAtFirstLoss = false;
    bool folders = true;  // every distinct state as a folder, not only a failing one
};

struct SearchReport {
    std::size_t points = 0;
    double log2States = 0;
    std::size_t drawn = 0;     // crash states drawn, each checked in memory
    std::size_t distinct = 0;  // of them, leaving different files
    std::size_t folders = 0;   // checked as real folders with a run after
    std::vector<std::string> losses;
    double seconds = 0;
};

// The check of one state: in memory (`folder` false) or built as a folder
// and updated again (`folder` true). Gives "" or what was lost.
using StateCheck = std::function<std::string(const CrashModel&, const CrashCandidate&,
                                             const CrashState&, bool folder)>;

SearchReport SearchCrashStates(const CrashModel& model, const SearchLimits& limits,
                               const StateCheck& check);

// Which changes a candidate loses and keeps, by recorded call.
std::string DescribeCandidate(const CrashModel& model, const CrashCandidate& candidate);

// "2^N" for log2 counts past what a number holds, else the number.
std::string StateCount(double log2);
