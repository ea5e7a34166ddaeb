// Runs a program as a process of its own, for the tests and the benchmark.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
    double cpuSeconds = 0;  // user and system time
    double userSeconds = 0;
    double systemSeconds = 0;
    double peakMiB = 0;  // largest resident size
};

struct ProcessLimits {
    // Also from a bare number of seconds.
    ProcessLimits(double timeout = 60, long fileSize = -1)  // NOLINT: implicit on purpose
        : timeoutSeconds(timeout), fileSizeBytes(fileSize) {}
    double timeoutSeconds;  // then the process group is killed
    long fileSizeBytes;     // RLIMIT_FSIZE, with SIGXFSZ ignored; -1: none
};

// Runs argv[0] (searched in PATH) with `argv`, standard input from
// /dev/null, both outputs captured, in a process group of its own.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessLimits& limits = {});

// A copy of the program at `program` in a directory of its own that every
// account may enter, for runs as another user: the build tree itself may
// lie below a directory that only its owner can reach.
const std::string& RunnableByAnyone(const std::string& program);

// Runs `command` through /bin/sh; gives its exit status.
int RunShell(const std::string& command);

// The lines of `err` that the update driver wrote for its boxes
// ("Error!: text", and "Why: cause" below it), as the boxes' texts: the
// sentence, and its cause on a second line.
std::vector<std::string> BoxTexts(const std::string& err);

// What the update driver writes for a box of `text` (its cause after a
// line break).
std::string DriverBox(const std::string& text);

#ifndef _WIN32
// Polls `condition` until it holds (true) or `seconds` have passed (false).
bool WaitFor(const std::function<bool()>& condition, double seconds);
#endif
