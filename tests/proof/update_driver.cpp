// Test driver: one update run in a given site directory, as the form would
// start it. Boxes go to standard error ("Error!: text"); the exit status is
// 0 for a posted entry, 1 for a failed run, 2 for an entry too long for the
// page (and for bad arguments). Two marker calls fence the run, so that a tracer can
// tell the run's system calls from those of start-up and exit.
//
//   update_driver DIR HEADLINE TEXT [N once|from]
//
// HEADLINE and TEXT are UTF-8, as the form gives them.
//
// With N, the Nth allocation of the run fails (once, or from then on), and
// the number of allocations asked for is printed on standard output. A run
// that put its entry into the history says so there too.
//
// With CORVEL_BOX_WAIT=FILE in the environment, a box stands for one that
// the user has not dismissed yet: it creates FILE.shown and waits until FILE
// exists.
//
// With CORVEL_START_WAIT=FILE, the run begins only once FILE exists, after
// it has created FILE.PID: a test can start many runs, slow as their start
// may be, and then let them all go at once.
//
// With CORVEL_WRITE_BUFFER=BYTES, the writer drains after that many bytes, and
// with CORVEL_READ_BUFFER=BYTES the reader reads that many at most, so that a
// small history takes several writes per file and several reads.
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/allocation.h"
#include "engine/error_box.h"
#include "engine/text_file.h"
#include "engine/update_run.h"

namespace {

// Until `path` exists, looked for every `pollMicroseconds`, for 120 s of
// elapsed time at most.
void WaitForFile(const std::string& path, useconds_t pollMicroseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        ::usleep(pollMicroseconds);
    }
}

void WaitingBox(const ErrorBoxRequest& request) {
    std::fprintf(stderr, "%s: %s\n", request.caption, request.text);
    if (request.cause != nullptr) std::fprintf(stderr, "Why: %s\n", request.cause);
    const std::string release = std::getenv("CORVEL_BOX_WAIT");
    ::close(::open((release + ".shown").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    WaitForFile(release, 10000);
}

void WaitForStart(const std::string& start) {
    const std::string ready = start + "." + std::to_string(::getpid());
    ::close(::open(ready.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    WaitForFile(start, 5000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s DIR HEADLINE TEXT [N once|from]\n", argv[0]);
        return 2;
    }
    static SiteFolder site;
    if (site.Open(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    long failAt = 0;
    AllocationFault mode = AllocationFault::Off;
    if (argc == 6) {
        failAt = std::strtol(argv[4], nullptr, 10);
        mode =
            std::strcmp(argv[5], "from") == 0 ? AllocationFault::FromThenOn : AllocationFault::Once;
    }
    // The text arrives with "\n" for the form's CR LF line breaks.
    static char text[8192];
    std::size_t n = 0;
    for (const char* p = argv[3]; *p != '\0' && n + 2 < sizeof text; ++p) {
        if (*p == '\n') text[n++] = '\r';
        text[n++] = *p;
    }
    text[n] = '\0';

    if (std::getenv("CORVEL_BOX_WAIT") != nullptr) SetErrorBoxPresenter(WaitingBox);
    if (const char* limit = std::getenv("CORVEL_WRITE_BUFFER")) {
        SetWriteBufferLimit(std::strtoul(limit, nullptr, 10));
    }
    if (const char* limit = std::getenv("CORVEL_READ_BUFFER")) {
        SetReadBufferLimit(std::strtoul(limit, nullptr, 10));
    }
    if (const char* start = std::getenv("CORVEL_START_WAIT")) WaitForStart(start);
    SetAllocationFault(failAt, mode);
    ::prctl(PR_SET_NAME, "corvel-run", 0, 0, 0);
    const UpdateResult result = RunUpdate(site, Entry{argv[2], text});
    // As the form shows it, inside the fence: a tracer sees the box's write.
    ShowRunError(result);
    ::prctl(PR_SET_NAME, "corvel-done", 0, 0, 0);
    if (argc == 6) std::printf("allocations: %ld\n", AllocationCount());
    if (result.entryInHistory) std::printf("entry in history\n");
    if (result.tooLong) return 2;
    return result.error ? 1 : 0;
}
