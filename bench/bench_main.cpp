// The update benchmark: one update per history size against the I/O floor,
// the least that any program must do to publish the same two files.
//
//   corvel_bench WORK_DIR [RUNS]     prints the table (the driver)
//   corvel_bench update SITE_DIR     one timed RunUpdate (a child)
//   corvel_bench floor SITE_DIR      one timed floor operation (a child)
//
// Each run is a child process of its own on a fresh copy of the site, with
// nothing dirty in the page cache when it starts, so that its fsyncs pay for
// its own data only; the child times its work and the driver takes the
// child's peak memory and CPU time from its resource usage. Floor and update alternate, and the
// median of the runs counts.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/update_run.h"
#include "platform/message_box.h"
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

// Reads a whole file into a buffer that nothing else touches first.
struct Whole {
    std::unique_ptr<char[]> data;
    std::size_t size;
};
Whole ReadWholeRaw(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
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

void SyncDir() {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) Fail("sync directory");
}

// Writes the pieces to a new file beside `target` and syncs it.
void WriteTemp(const char* temp, const std::vector<const Whole*>& pieces) {
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Fail(temp);
    std::vector<iovec> iov;
    for (const Whole* piece : pieces) iov.push_back({piece->data.get(), piece->size});
    std::size_t left = 0;
    for (const iovec& v : iov) left += v.iov_len;
    std::size_t first = 0;
    while (left > 0) {
        const ssize_t put = ::writev(fd, iov.data() + first, static_cast<int>(iov.size() - first));
        if (put <= 0) Fail(temp);
        left -= static_cast<std::size_t>(put);
        for (std::size_t n = static_cast<std::size_t>(put); n > 0 && first < iov.size();) {
            const std::size_t take = std::min(n, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            n -= take;
            if (iov[first].iov_len == 0) ++first;
        }
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) Fail(temp);
}

// The floor: read both inputs, write prefix + entry + postfix and entry +
// postfix to new files, sync them, rename them over the old ones and sync
// the directory after each rename, as a safe replacement must.
void Floor() {
    const Whole entry = ReadWholeRaw(kEntryFile);
    const double start = Now();
    const Whole prefix = ReadWholeRaw("prefix.hpx");
    const Whole postfix = ReadWholeRaw("postfix.hpx");
    WriteTemp(".news.html.tmp", {&prefix, &entry, &postfix});
    WriteTemp(".postfix.hpx.tmp", {&entry, &postfix});
    if (::rename(".postfix.hpx.tmp", "postfix.hpx") != 0) Fail("rename");
    SyncDir();
    if (::rename(".news.html.tmp", "news.html") != 0) Fail("rename");
    SyncDir();
    std::printf("%.6f\n", Now() - start);
}

int FailOnBox(const MessageBoxRequest& request) {
    std::fprintf(stderr, "corvel_bench: the run failed: %s\n", request.text);
    std::exit(2);
}

void Update() {
    SetMessageBoxPresenter(&FailOnBox);
    const double start = Now();
    if (RunUpdate(kHeadline, kText) != 0) Fail("RunUpdate");
    std::printf("%.6f\n", Now() - start);
}

// A history of entries like the ones the updater writes, of about `bytes`.
std::string MakeHistory(std::size_t bytes) {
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
    std::string history;
    for (unsigned entry = 1; history.size() < bytes; ++entry) {
        history += "<h2>" + words(3 + next(6)) + " (" + std::to_string(entry) + ")</h2>\r\n<p>";
        const std::size_t paragraphs = 1 + next(3);
        for (std::size_t p = 0; p < paragraphs; ++p) {
            if (p) history += "<br>\r\n<p>";
            const std::size_t lines = 1 + next(5);
            for (std::size_t l = 0; l < lines; ++l) {
                if (l) history += "<br>\r\n";
                history += words(6 + next(8));
            }
        }
        history += "</p>\r\n<hr>\r\n";
    }
    return history + "</div>\r\n</body>\r\n</html>\r\n";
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
    double peakMiB;
};

// Runs `mode` in a child on a fresh copy of `site`.
Sample RunChild(const char* self, const char* mode, const std::string& site,
                const std::string& run) {
    if (std::system(("rm -rf '" + run + "'").c_str()) != 0) Fail("rm");
    if (::mkdir(run.c_str(), 0755) != 0) Fail(run);
    for (const char* name : {"options.hpx", "prefix.hpx", "postfix.hpx", kEntryFile}) {
        Copy(site + "/" + name, run + "/" + name);
    }
    ::sync();
    const ProcessResult r = RunProcess({self, mode, run}, 3600);
    if (r.exitCode != 0) {
        std::fprintf(stderr, "corvel_bench: %s run failed: %s\n", mode, r.err.c_str());
        std::exit(2);
    }
    return {std::atof(r.out.c_str()), r.cpuSeconds, r.peakMiB};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Drive(const char* self, const std::string& work, int runs) {
    ::mkdir(work.c_str(), 0755);
    // The entry exactly as the run writes it: one run on an empty history.
    const std::string probe = work + "/probe";
    ::mkdir(probe.c_str(), 0755);
    WriteFileBytes(probe + "/options.hpx", kOptions);
    WriteFileBytes(probe + "/prefix.hpx", "");
    WriteFileBytes(probe + "/postfix.hpx", "");
    if (::chdir(probe.c_str()) != 0) Fail(probe);
    SetMessageBoxPresenter(&FailOnBox);
    if (RunUpdate(kHeadline, kText) != 0) Fail("probe run");
    const std::string entry = ReadFileBytes("postfix.hpx");
    if (::chdir("/") != 0) Fail("chdir");

    std::printf("%-8s %10s %10s %7s %12s %12s %9s %12s\n", "history", "floor s", "update s",
                "ratio", "floor MiB", "update MiB", "peak/hist", "update CPU s");
    struct Row {
        std::size_t mib;
        double floor, update, floorPeak, updatePeak, updateCpu;
    };
    std::vector<Row> rows;
    for (const std::size_t mib : {1u, 10u, 100u}) {
        const std::string site = work + "/site-" + std::to_string(mib);
        ::mkdir(site.c_str(), 0755);
        WriteFileBytes(site + "/options.hpx", kOptions);
        WriteFileBytes(site + "/prefix.hpx", kPrefix);
        std::size_t historySize = 0;
        {
            const std::string history = MakeHistory(mib << 20);
            WriteFileBytes(site + "/postfix.hpx", history);
            historySize = history.size();
        }
        WriteFileBytes(site + "/" + kEntryFile, entry);
        const std::size_t pageSize = std::strlen(kPrefix) + entry.size() + historySize;

        std::vector<double> floorTimes, updateTimes, floorPeaks, updatePeaks, updateCpus;
        const std::string run = work + "/run";
        for (int i = 0; i < runs; ++i) {
            // Alternate which goes first, so that neither always follows the other.
            for (int k = 0; k < 2; ++k) {
                const bool floorTurn = (k == 0) == (i % 2 == 0);
                const Sample s = RunChild(self, floorTurn ? "floor" : "update", site, run);
                struct stat st;
                if (::stat((run + "/news.html").c_str(), &st) != 0 ||
                    static_cast<std::size_t>(st.st_size) != pageSize) {
                    std::fprintf(stderr, "corvel_bench: the page has the wrong size\n");
                    return 2;
                }
                (floorTurn ? floorTimes : updateTimes).push_back(s.seconds);
                (floorTurn ? floorPeaks : updatePeaks).push_back(s.peakMiB);
                if (!floorTurn) updateCpus.push_back(s.cpuSeconds);
            }
        }
        const Row row{mib,
                      Median(floorTimes),
                      Median(updateTimes),
                      Median(floorPeaks),
                      Median(updatePeaks),
                      Median(updateCpus)};
        rows.push_back(row);
        const double historyMiB = static_cast<double>(historySize) / (1 << 20);
        std::printf("%5zu MB %10.4f %10.4f %6.2fx %12.1f %12.1f %8.2fx %12.4f\n", mib, row.floor,
                    row.update, row.update / row.floor, row.floorPeak, row.updatePeak,
                    row.updatePeak / historyMiB, row.updateCpu);
        std::fflush(stdout);
        std::system(("rm -rf '" + run + "' '" + site + "'").c_str());
    }

    // The targets.
    const Row& big = rows.back();
    const double historyMiB = 100.0;
    constexpr double fixed = 8.0;  // MiB: the process, its libraries and the engine's buffers
    const bool ratioOk = big.update <= 1.2 * big.floor;
    const bool memoryOk = big.updatePeak <= 1.3 * historyMiB + fixed;
    const bool linearOk = big.update <= 11 * rows[1].update;
    std::printf("\nmedians of %d runs each; peak memory is the child's maximum resident set\n",
                runs);
    std::printf("time at 100 MB <= 1.2x floor:          %s (%.2fx)\n", ratioOk ? "met" : "MISSED",
                big.update / big.floor);
    std::printf("peak at 100 MB <= 1.3x history + %.0f MiB: %s (%.1f MiB)\n", fixed,
                memoryOk ? "met" : "MISSED", big.updatePeak);
    std::printf("100 MB time <= 11x 10 MB time:        %s (%.2fx)\n", linearOk ? "met" : "MISSED",
                big.update / rows[1].update);
    // The disk's own scaling, for telling the engine from the device when
    // the wall-time figure moves: the floor does the same I/O, and CPU time
    // leaves the waiting out.
    std::printf("  the same for the floor: %.2fx; the update's CPU time: %.2fx\n",
                big.floor / rows[1].floor, big.updateCpu / rows[1].updateCpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "update") == 0 || std::strcmp(argv[1], "floor") == 0)) {
        if (::chdir(argv[2]) != 0) Fail(argv[2]);
        std::strcmp(argv[1], "update") == 0 ? Update() : Floor();
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: corvel_bench WORK_DIR [RUNS]\n");
        return 2;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) Fail("/proc/self/exe");
    self[n] = '\0';
    return Drive(self, argv[1], argc == 3 ? std::atoi(argv[2]) : 7);
}
