// The update benchmark: one update per history size and shape against two
// streaming I/O floors, the least that any program must do to publish the
// same two files safely: the plain one, and one that starts the device on
// the files while it writes them (as the engine does).
//
//   corvel_bench WORK_DIR [RUNS [SIZES]]  prints the table (the driver);
//                                         SIZES in MB, e.g. 1,10,100,1000
//   corvel_bench update SITE_DIR          one timed RunUpdate (a child)
//   corvel_bench floor SITE_DIR           one timed plain floor (a child)
//   corvel_bench floor-wb SITE_DIR        one timed floor with write-back
//
// Each run is a child process of its own on the site's files, in one folder
// whose page the last run published, with nothing dirty in the page cache
// when it starts, so that its fsyncs pay for its own data only; the child
// times its work and the driver takes the child's peak memory and CPU time
// (user and system) from its resource usage. The floors, the update and a
// second floor with write-back run in interleaved rounds of four, in orders
// where each follows each other one as often; the ratios are taken within
// each round, the wall time against the faster floor of the two, and their
// median counts. The second floor is the same work as the first in the
// update's place: its ratios are what the figures read when nothing
// differs, beside each verdict.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_box.h"
#include "engine/update_run.h"
#include "tests/support/process.h"
#include "tests/support/site_files.h"

namespace {

constexpr const char kHeadline[] = "Opening hours over the holidays";
constexpr const char kText[] =
    "From the 23rd of December to the 2nd of January the shop opens at ten\r\n"
    "and closes at four, and on the 25th and the 1st it stays closed.\r\n"
    "\r\n"
    "Orders placed on the web site in that time are sent on the 3rd of\r\n"
    "January. Gift vouchers can be printed at home at any time.\r\n"
    "\r\n"
    "We wish all our customers a happy new year!";
constexpr const char kOptions[] =
    "news.html\r\n<p>\r\n<h2>\r\n</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
constexpr const char kEntryFile[] = "entry.bin";  // the entry as the run writes it

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "corvel_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads a whole small file into a buffer that nothing else touches first.
struct Whole {
    std::unique_ptr<char[]> data;
    std::size_t size;
};
Whole ReadWholeRaw(const char* name, int dir) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail(name);
    struct stat st;
    if (::fstat(fd, &st) != 0) Fail(name);
    Whole whole{std::unique_ptr<char[]>(new char[static_cast<std::size_t>(st.st_size) + 1]),
                static_cast<std::size_t>(st.st_size)};
    for (std::size_t done = 0; done < whole.size;) {
        const ssize_t got = ::read(fd, whole.data.get() + done, whole.size - done);
        if (got <= 0) Fail(name);
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return whole;
}

void SyncDir(int dir) {
    if (::fsync(dir) != 0) Fail("sync directory");
}

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t put = ::write(fd, data, length);
        if (put <= 0) Fail("write");
        data += put;
        length -= static_cast<std::size_t>(put);
    }
}

int CreateTemp(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail(name);
    return fd;
}

void SyncAndClose(int fd) {
    if (::fsync(fd) != 0 || ::close(fd) != 0) Fail("sync");
}

// Starts the device on what a file was given once 8 MiB are waiting, up to
// a page's start: among the fastest of the ranges tried here (1 to 64 MiB),
// and the engine's own. Ranges of 1 MiB each went out as requests of their own,
// four times the requests of one sync.
struct WriteBack {
    int fd;
    off_t started;
    void Written(off_t written) {
        const off_t end = written / 4096 * 4096;
        if (end - started >= (8 << 20)) {
            ::sync_file_range(fd, started, end - started, SYNC_FILE_RANGE_WRITE);
            started = end;
        }
    }
};

// Fills `buffer` from `fd` in reads of 256 KiB, the fastest way tried here
// (a 1 GB history read 1 MiB at a time took about 10 % longer; 64 to
// 512 KiB were alike), and as the engine reads. Gives the bytes read.
std::size_t ReadBlock(int fd, char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const std::size_t want = std::min<std::size_t>(256 << 10, size - filled);
        const ssize_t got = ::read(fd, buffer + filled, want);
        if (got < 0) Fail("read");
        filled += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < want) break;
    }
    return filled;
}

// The floor: prefix and entry to a new page, the entry to a new postfix
// file, then the history through a 1 MiB buffer into both;
// sync both, rename them over the old ones and sync the directory after
// each rename, as a safe replacement must. With `writeBack`, the device is
// started on the files as they are written. Names are in the folder `dir`.
void Floor(int dir, bool writeBack) {
    const Whole entry = ReadWholeRaw(kEntryFile, dir);
    static char buffer[1 << 20];
    const double start = Now();
    const Whole prefix = ReadWholeRaw("prefix.hpx", dir);
    const int page = CreateTemp(dir, ".news.html.tmp");
    const int postfix = CreateTemp(dir, ".postfix.hpx.tmp");
    WriteAll(page, prefix.data.get(), prefix.size);
    WriteAll(page, entry.data.get(), entry.size);
    WriteAll(postfix, entry.data.get(), entry.size);
    const int history = ::openat(dir, "postfix.hpx", O_RDONLY | O_CLOEXEC);
    if (history < 0) Fail("postfix.hpx");
    off_t pageAt = static_cast<off_t>(prefix.size + entry.size);
    off_t postfixAt = static_cast<off_t>(entry.size);
    WriteBack pageBack{page, 0}, postfixBack{postfix, 0};
    for (std::size_t got; (got = ReadBlock(history, buffer, sizeof buffer)) != 0;) {
        WriteAll(page, buffer, got);
        WriteAll(postfix, buffer, got);
        pageAt += static_cast<off_t>(got);
        postfixAt += static_cast<off_t>(got);
        if (writeBack) {
            pageBack.Written(pageAt);
            postfixBack.Written(postfixAt);
        }
    }
    ::close(history);
    SyncAndClose(page);
    SyncAndClose(postfix);
    if (::renameat(dir, ".postfix.hpx.tmp", dir, "postfix.hpx") != 0) Fail("rename");
    SyncDir(dir);
    if (::renameat(dir, ".news.html.tmp", dir, "news.html") != 0) Fail("rename");
    SyncDir(dir);
    std::printf("%.6f\n", Now() - start);
}

void FailOnBox(const ErrorBoxRequest& request) {
    std::fprintf(stderr, "corvel_bench: the run failed: %s\n", request.text);
    std::exit(2);
}

// What this process holds in memory, in KiB: resident pages, shared memory
// mapped, and memory files held open, which take memory without being
// mapped and show in neither (nor in the peak resident size).
long long HeldKib() {
    long long kib = 0;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            long long value = 0;
            if (std::sscanf(line, "VmRSS: %lld", &value) == 1 ||
                std::sscanf(line, "RssShmem: %lld", &value) == 1) {
                kib += value;
            }
        }
        std::fclose(status);
    }
    for (const std::string& fd : ListDirectory("/proc/self/fd")) {
        const std::string path = "/proc/self/fd/" + fd;
        char link[64];
        const ssize_t got = ::readlink(path.c_str(), link, sizeof link - 1);
        struct stat st;
        if (got > 7 && std::strncmp(link, "/memfd:", 7) == 0 && ::stat(path.c_str(), &st) == 0) {
            kib += static_cast<long long>(st.st_blocks) / 2;
        }
    }
    return kib;
}

// Tells the run's time and the most it held, shared memory counted, read
// every millisecond by a thread of its own.
void Update(const SiteFolder& site) {
    SetErrorBoxPresenter(&FailOnBox);
    std::atomic<bool> done{false};
    std::atomic<long long> peakKib{0};
    std::thread sampler([&] {
        while (!done.load()) {
            peakKib = std::max(peakKib.load(), HeldKib());
            const timespec pause{0, 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    });
    const double start = Now();
    const UpdateResult result = RunUpdate(site, Entry{kHeadline, kText});
    const double seconds = Now() - start;
    done = true;
    sampler.join();
    ShowRunError(result);
    if (!result.Posted()) Fail("RunUpdate");
    std::printf("%.6f %.3f\n", seconds, static_cast<double>(peakKib.load()) / 1024);
}

// Writes a history of entries like the ones the updater writes, of about
// `bytes`, in pieces: the driver must hold no history when it starts a
// child, whose peak memory starts from the driver's size at the fork.
// Gives the history's size.
// Lines of a history: short ones (about 50 bytes, as typed texts wrap), or
// mixed ones (about 280 bytes on average, now and then one over 64 KiB).
enum class Shape { Short, Mixed };

std::size_t WriteHistory(const std::string& path, std::size_t bytes, Shape shape) {
    static const char* const kWords[] = {
        "the",    "shop",   "opens",   "new",   "stock",  "of",       "garden",  "tools",
        "and",    "seeds",  "arrived", "this",  "week",   "our",      "opening", "hours",
        "change", "in",     "summer",  "thank", "you",    "for",      "your",    "orders",
        "we",     "are",    "closed",  "on",    "Monday", "delivery", "takes",   "two",
        "days",   "prices", "stay",    "the",   "same",   "until",    "May"};
    constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];
    unsigned long seed = 12345;
    const auto next = [&seed](unsigned long n) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    const auto words = [&](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ' ';
            text += kWords[next(kWordCount)];
        }
        return text;
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail(path);
    std::size_t size = 0;
    std::string piece;
    for (unsigned entry = 1; size + piece.size() < bytes; ++entry) {
        piece += "<h2>" + words(3 + next(6)) + " (" + std::to_string(entry) + ")</h2>\r\n<p>";
        const std::size_t paragraphs = 1 + next(3);
        for (std::size_t p = 0; p < paragraphs; ++p) {
            if (p) piece += "<br>\r\n<p>";
            const std::size_t lines = 1 + next(5);
            for (std::size_t l = 0; l < lines; ++l) {
                if (l) piece += "<br>\r\n";
                if (shape == Shape::Short) {
                    piece += words(6 + next(8));
                } else if (next(400) == 0) {
                    piece += words(12000 + next(4000));  // a pasted table, on one line
                } else {
                    piece += words(8 + next(70));
                }
            }
        }
        piece += "</p>\r\n<hr>\r\n";
        if (piece.size() >= (1 << 20)) {
            WriteAll(fd, piece.data(), piece.size());
            size += piece.size();
            piece.clear();
        }
    }
    piece += "</div>\r\n</body>\r\n</html>\r\n";
    WriteAll(fd, piece.data(), piece.size());
    size += piece.size();
    if (::close(fd) != 0) Fail(path);
    return size;
}

const char* const kPrefix =
    "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"windows-1252\">\r\n"
    "<title>News</title>\r\n<link rel=\"stylesheet\" href=\"site.css\">\r\n</head>\r\n<body>\r\n"
    "<nav><a href=\"index.html\">Home</a> | <a href=\"shop.html\">Shop</a> | News</nav>\r\n"
    "<div class=\"news\">\r\n<h1>News</h1>\r\n";

// In small chunks: a child's peak memory starts from the driver's memory at
// the fork, so the driver must hold no history when it starts one.
void Copy(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) Fail(from);
    static char chunk[1 << 16];
    for (ssize_t got; (got = ::read(in, chunk, sizeof chunk)) != 0;) {
        if (got < 0 || ::write(out, chunk, static_cast<std::size_t>(got)) != got) Fail(to);
    }
    if (::close(in) != 0 || ::close(out) != 0) Fail(to);
}

struct Sample {
    double seconds;
    double cpuSeconds;  // user + system: the engine's own work, without waiting for the disk
    double userSeconds;
    double systemSeconds;
    double peakMiB;
    double reportedMiB;    // memory the kernel handed back to its host meanwhile
    double writeRequests;  // the device's, meanwhile: what the write-back costs it
    double heldPeakMiB;    // the update's own reading, shared memory counted; 0 for a floor
};

// A report this large or larger costs the run it falls into a third or
// more of its system time at 1 GB; the few MiB of most reports cost nothing
// that shows.
constexpr double kReportThatCostsMiB = 32;

// What this kernel has handed back to its host so far (free page
// reporting), in KiB; -1 where it does not tell. A run that allocates while
// it reports pays for it, whichever mode it is.
long long ReportedKib() {
    std::FILE* file = std::fopen("/sys/module/page_reporting/parameters/reported_kib", "r");
    if (file == nullptr) return -1;
    long long kib = -1;
    if (std::fscanf(file, "%lld", &kib) != 1) kib = -1;
    std::fclose(file);
    return kib;
}

// The write requests the device that holds `path` has completed so far;
// -1 where the kernel does not tell.
long long WriteRequests(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    const std::string stats = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev)) + "/stat";
    std::FILE* file = std::fopen(stats.c_str(), "r");
    if (file == nullptr) return -1;
    long long field[5];
    const bool read = std::fscanf(file, "%lld %lld %lld %lld %lld", &field[0], &field[1], &field[2],
                                  &field[3], &field[4]) == 5;
    std::fclose(file);
    return read ? field[4] : -1;
}

// Runs `mode` in a child on the files of `site`, in the folder `run`; with
// `secondLink`, the page has a second name and is written in place.
Sample RunChild(const char* self, const char* mode, const std::string& site, const std::string& run,
                bool secondLink = false) {
    // One folder for every run, used as a site's folder is: the page the
    // last run published stays and this run replaces it, the history is
    // the site's own again. Emptying the folder instead would free the last
    // run's 2 GB at once, and on a guest that hands freed memory back to
    // its host whichever run came next would pay to get it back.
    if (::mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) Fail(run);
    for (const char* name : {"options.hpx", "prefix.hpx", kEntryFile}) {
        Copy(site + "/" + name, run + "/" + name);
    }
    // A second name for the history rather than a copy of up to 1 GB: both
    // floor and update replace the name and leave the file as it is.
    const std::string history = run + "/postfix.hpx";
    if (::unlink(history.c_str()) != 0 && errno != ENOENT) Fail("unlink " + history);
    if (::link((site + "/postfix.hpx").c_str(), history.c_str()) != 0) Fail("link " + history);
    const std::string pageLink = run + "/news-link.html";
    if (::unlink(pageLink.c_str()) != 0 && errno != ENOENT) Fail("unlink " + pageLink);
    if (secondLink && ::link((run + "/news.html").c_str(), pageLink.c_str()) != 0) {
        Fail("link " + pageLink);
    }
    ::sync();
    const long long reportedBefore = ReportedKib();
    const long long requestsBefore = WriteRequests(run);
    const ProcessResult r = RunProcess({self, mode, run}, 3600);
    const long long requestsAfter = WriteRequests(run);
    const long long reportedAfter = ReportedKib();
    if (r.exitCode != 0) {
        std::fprintf(stderr, "corvel_bench: %s run failed: %s\n", mode, r.err.c_str());
        std::exit(2);
    }
    const double reportedMiB = reportedBefore < 0 || reportedAfter < 0
                                   ? 0
                                   : static_cast<double>(reportedAfter - reportedBefore) / 1024;
    const double requests = requestsBefore < 0 || requestsAfter < 0
                                ? -1
                                : static_cast<double>(requestsAfter - requestsBefore);
    char* afterSeconds = nullptr;
    const double seconds = std::strtod(r.out.c_str(), &afterSeconds);
    const double held = std::strtod(afterSeconds, nullptr);
    return {seconds,   r.cpuSeconds, r.userSeconds, r.systemSeconds,
            r.peakMiB, reportedMiB,  requests,      held};
}

struct Spread {
    double min, median, max;
};
Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

struct Row {
    std::size_t mb;
    const char* shape;
    double historyMiB;
    Spread floor, fastFloor, update, ratio;  // wall; ratio to the faster floor
    Spread sameRatio, sameCpuRatio;          // the second write-back floor's, as the update's
    Spread floorCpu, fastFloorCpu, updateCpu,
        cpuRatio;  // user + system; ratio to the floors' least
    Spread floorUser, floorSystem, updateUser, updateSystem;
    Spread floorPeak, updatePeak;  // MiB
    Spread floorRequests, fastFloorRequests, updateRequests;
};

void PrintSpread(const char* what, const Spread& s, const char* unit) {
    std::printf("    %-28s min %8.3f%s  median %8.3f%s  max %8.3f%s\n", what, s.min, unit, s.median,
                unit, s.max, unit);
}

// The fourth runs the write-back floor again: the same work as the second.
constexpr int kModeCount = 4;
const char* const kModes[kModeCount] = {"floor", "floor-wb", "update", "floor-wb"};
const char* const kLabels[kModeCount] = {"floor", "floor-wb", "update", "same"};
// Orders in which each mode follows each other one exactly once: a run can
// leave the machine slower for the next (memory freed by the last run's
// files, devices still busy).
constexpr int kOrders[kModeCount][kModeCount] = {
    {0, 1, 3, 2}, {1, 2, 0, 3}, {2, 3, 1, 0}, {3, 0, 2, 1}};

int Drive(const char* self, const std::string& work, int runs, std::vector<std::size_t> sizes) {
    ::mkdir(work.c_str(), 0755);
    // The entry exactly as the run writes it: one run on an empty history.
    const std::string probe = work + "/probe";
    ::mkdir(probe.c_str(), 0755);
    WriteFileBytes(probe + "/options.hpx", kOptions);
    WriteFileBytes(probe + "/prefix.hpx", "");
    WriteFileBytes(probe + "/postfix.hpx", "");
    SiteFolder probeSite;
    if (probeSite.Open(probe.c_str()) != 0) Fail(probe);
    SetErrorBoxPresenter(&FailOnBox);
    const UpdateResult probeRun = RunUpdate(probeSite, Entry{kHeadline, kText});
    ShowRunError(probeRun);
    if (!probeRun.Posted()) Fail("probe run");
    const std::string entry = ReadFileBytes(probe + "/postfix.hpx");

    std::printf(
        "%d rounds per size and shape: plain floor, floor with write-back, update and\n"
        "the floor with write-back again (\"same\"), in balanced orders in turn\n\n",
        runs);
    // With CORVEL_BENCH_EACH set, every run is told on standard error as it
    // ends, so that a slow one can be seen in its place.
    const bool eachRun = std::getenv("CORVEL_BENCH_EACH") != nullptr;
    std::vector<Row> rows;
    struct LinkRow {
        std::size_t mb;
        double renamedMiB, inPlaceMiB;
    };
    std::vector<LinkRow> linkRows;
    for (const Shape shape : {Shape::Short, Shape::Mixed}) {
        const char* shapeName = shape == Shape::Short ? "short" : "mixed";
        for (const std::size_t mb : sizes) {
            const std::string site = work + "/site-" + std::to_string(mb);
            ::mkdir(site.c_str(), 0755);
            WriteFileBytes(site + "/options.hpx", kOptions);
            WriteFileBytes(site + "/prefix.hpx", kPrefix);
            const std::size_t historySize = WriteHistory(site + "/postfix.hpx", mb << 20, shape);
            WriteFileBytes(site + "/" + kEntryFile, entry);
            const std::size_t pageSize = std::strlen(kPrefix) + entry.size() + historySize;

            std::vector<Sample> samples[kModeCount];
            std::vector<double> ratios, cpuRatios, sameRatios, sameCpuRatios;
            // The same ratios over the rounds that no report reached, told
            // apart for what they show; the verdicts take every round.
            std::vector<double> quietRatios, quietCpuRatios;
            int reachedRuns[kModeCount] = {};
            const std::string run = work + "/run";
            // Untimed: the first leaves the page the runs replace, the second
            // frees what the runs after it free, so that the first timed run
            // does not take memory that no run before it had used.
            RunChild(self, "floor", site, run);
            RunChild(self, "floor", site, run);
            for (int i = 0; i < runs; ++i) {
                Sample round[kModeCount];
                for (int k = 0; k < kModeCount; ++k) {
                    const int mode = kOrders[i % kModeCount][k];
                    round[mode] = RunChild(self, kModes[mode], site, run);
                    if (eachRun) {
                        std::fprintf(
                            stderr,
                            "%zu MB %s, round %d: %-8s %.3f s (user %.3f s, system %.3f s, "
                            "%.0f MiB reported meanwhile)\n",
                            mb, shapeName, i + 1, kLabels[mode], round[mode].seconds,
                            round[mode].userSeconds, round[mode].systemSeconds,
                            round[mode].reportedMiB);
                    }
                    struct stat st;
                    if (::stat((run + "/news.html").c_str(), &st) != 0 ||
                        static_cast<std::size_t>(st.st_size) != pageSize) {
                        std::fprintf(stderr, "corvel_bench: the page has the wrong size\n");
                        return 2;
                    }
                }
                for (int mode = 0; mode < kModeCount; ++mode) samples[mode].push_back(round[mode]);
                const auto against = [&round](int mode, double Sample::*field) {
                    return round[mode].*field / std::min(round[0].*field, round[1].*field);
                };
                ratios.push_back(against(2, &Sample::seconds));
                cpuRatios.push_back(against(2, &Sample::cpuSeconds));
                sameRatios.push_back(against(3, &Sample::seconds));
                sameCpuRatios.push_back(against(3, &Sample::cpuSeconds));
                bool reached = false;
                for (int mode = 0; mode < kModeCount; ++mode) {
                    if (round[mode].reportedMiB >= kReportThatCostsMiB) {
                        reached = true;
                        ++reachedRuns[mode];
                    }
                }
                if (!reached) {
                    quietRatios.push_back(ratios.back());
                    quietCpuRatios.push_back(cpuRatios.back());
                }
            }
            const auto of = [&](int mode, double Sample::*field) {
                std::vector<double> values;
                for (const Sample& sample : samples[mode]) values.push_back(sample.*field);
                return SpreadOf(values);
            };
            const Row row{mb,
                          shapeName,
                          static_cast<double>(historySize) / (1 << 20),
                          of(0, &Sample::seconds),
                          of(1, &Sample::seconds),
                          of(2, &Sample::seconds),
                          SpreadOf(ratios),
                          SpreadOf(sameRatios),
                          SpreadOf(sameCpuRatios),
                          of(0, &Sample::cpuSeconds),
                          of(1, &Sample::cpuSeconds),
                          of(2, &Sample::cpuSeconds),
                          SpreadOf(cpuRatios),
                          of(0, &Sample::userSeconds),
                          of(0, &Sample::systemSeconds),
                          of(2, &Sample::userSeconds),
                          of(2, &Sample::systemSeconds),
                          of(0, &Sample::peakMiB),
                          of(2, &Sample::peakMiB),
                          of(0, &Sample::writeRequests),
                          of(1, &Sample::writeRequests),
                          of(2, &Sample::writeRequests)};
            rows.push_back(row);
            std::printf("%zu MB history of %s lines (%.1f MiB)\n", mb, shapeName, row.historyMiB);
            PrintSpread("floor wall time", row.floor, " s");
            PrintSpread("floor+write-back wall time", row.fastFloor, " s");
            PrintSpread("update wall time", row.update, " s");
            PrintSpread("update / faster floor, wall", row.ratio, "x");
            PrintSpread("same / faster floor, wall", row.sameRatio, "x");
            PrintSpread("floor+write-back CPU", row.fastFloorCpu, " s");
            PrintSpread("floor CPU (user)", row.floorUser, " s");
            PrintSpread("floor CPU (system)", row.floorSystem, " s");
            PrintSpread("update CPU (user)", row.updateUser, " s");
            PrintSpread("update CPU (system)", row.updateSystem, " s");
            PrintSpread("update / floor, CPU", row.cpuRatio, "x");
            PrintSpread("same / floor, CPU", row.sameCpuRatio, "x");
            PrintSpread("floor peak memory", row.floorPeak, " MiB");
            PrintSpread("update peak memory", row.updatePeak, " MiB");
            if (row.updateRequests.min >= 0) {
                std::printf(
                    "    device write requests (median): floor %.0f, floor+write-back %.0f, "
                    "update %.0f\n",
                    row.floorRequests.median, row.fastFloorRequests.median,
                    row.updateRequests.median);
            }
            if (ReportedKib() >= 0) {
                std::printf(
                    "    runs a report of freed memory (%.0f MiB or more) reached: floor %d, "
                    "floor+write-back %d, update %d, same %d of %d each\n",
                    kReportThatCostsMiB, reachedRuns[0], reachedRuns[1], reachedRuns[2],
                    reachedRuns[3], runs);
                if (!quietRatios.empty()) {
                    std::printf("    in the %zu rounds none reached:\n", quietRatios.size());
                    PrintSpread("  update / faster floor, wall", SpreadOf(quietRatios), "x");
                    PrintSpread("  update / floor, CPU", SpreadOf(quietCpuRatios), "x");
                }
            }
            // A page with a second hard link is written in place; its peak
            // must be the renamed page's. Both as the run itself reads them,
            // shared memory and memory files counted, which the peak
            // resident size above misses.
            if (shape == Shape::Short) {
                std::vector<double> renamed, inPlace;
                for (int i = 0; i < runs; ++i) {
                    renamed.push_back(RunChild(self, "update", site, run).heldPeakMiB);
                    inPlace.push_back(RunChild(self, "update", site, run, true).heldPeakMiB);
                }
                linkRows.push_back({mb, SpreadOf(renamed).max, SpreadOf(inPlace).max});
            }
            std::fflush(stdout);
            std::system(("rm -rf '" + run + "' '" + site + "'").c_str());
        }
    }

    // The goals, on medians; "same" is what the same work twice reads.
    std::printf("\n%-7s %-6s %8s %8s %8s %6s %6s %17s %17s %6s %6s %8s\n", "history", "lines",
                "floor", "floor+wb", "update", "wall", "same", "floor CPU u+s", "update CPU u+s",
                "CPU", "same", "peak MiB");
    for (const Row& r : rows) {
        std::printf(
            "%4zu MB %-6s %7.3fs %7.3fs %7.3fs %5.2fx %5.2fx %7.3f+%7.3fs %7.3f+%7.3fs %5.2fx "
            "%5.2fx %8.1f\n",
            r.mb, r.shape, r.floor.median, r.fastFloor.median, r.update.median, r.ratio.median,
            r.sameRatio.median, r.floorUser.median, r.floorSystem.median, r.updateUser.median,
            r.updateSystem.median, r.cpuRatio.median, r.sameCpuRatio.median, r.updatePeak.max);
    }
    std::printf("\n");
    for (const Row& r : rows) {
        if (r.mb < 100) continue;
        std::printf(
            "wall at %zu MB, %s lines <= 1.05x the faster floor: %s (%.3fx; the same work "
            "twice: %.3fx)\n",
            r.mb, r.shape, r.ratio.median <= 1.05 ? "met" : "MISSED", r.ratio.median,
            r.sameRatio.median);
        std::printf(
            "CPU at %zu MB, %s lines <= 1.15x the floor's:       %s (%.3fx; the same work "
            "twice: %.3fx)\n",
            r.mb, r.shape, r.cpuRatio.median <= 1.15 ? "met" : "MISSED", r.cpuRatio.median,
            r.sameCpuRatio.median);
    }
    double peak = 0;
    for (const Row& r : rows) peak = std::max(peak, r.updatePeak.max);
    std::printf("peak memory <= 8 MiB at every size: %s (at most %.1f MiB)\n",
                peak <= 8 ? "met" : "MISSED", peak);

    std::printf("\n%-7s %18s %18s\n", "history", "renamed peak MiB", "in place peak MiB");
    // Flat: the same at every size, and within the few buffers that only a
    // page written in place touches (its second reading of prefix.hpx and
    // of the history) of the renamed page's.
    double above = 0, growth = 0;
    for (const LinkRow& r : linkRows) {
        std::printf("%4zu MB %18.1f %18.1f\n", r.mb, r.renamedMiB, r.inPlaceMiB);
        above = std::max(above, r.inPlaceMiB - r.renamedMiB);
        growth = std::max(growth, r.inPlaceMiB - linkRows.front().inPlaceMiB);
    }
    std::printf(
        "in-place peak flat (within 1 MiB at every size) and within 2 MiB of the renamed one: "
        "%s (%+.1f MiB over the smallest, %+.1f MiB over the renamed)\n",
        growth <= 1 && above <= 2 ? "met" : "MISSED", growth, above);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        const std::string mode = argv[1];
        if (mode == "update" || mode == "floor" || mode == "floor-wb") {
            if (mode == "update") {
                static SiteFolder site;
                if (site.Open(argv[2]) != 0) Fail(argv[2]);
                Update(site);
            } else {
                // The floor is no update: plain files in the folder it works in.
                const int dir = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0) Fail(argv[2]);
                Floor(dir, mode == "floor-wb");
            }
            return 0;
        }
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: corvel_bench WORK_DIR [RUNS [SIZES]]\n");
        return 2;
    }
    std::vector<std::size_t> sizes = {1, 10, 100, 1000};
    if (argc == 4) {
        sizes.clear();
        for (const char* p = argv[3]; *p != '\0';) {
            char* end = nullptr;
            sizes.push_back(std::strtoul(p, &end, 10));
            if (end == p || sizes.back() == 0) Fail("SIZES");
            p = *end == ',' ? end + 1 : end;
        }
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) Fail("/proc/self/exe");
    self[n] = '\0';
    return Drive(self, argv[1], argc >= 3 ? std::atoi(argv[2]) : 11, sizes);
}
