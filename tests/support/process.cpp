/*
 * Starts programs as child processes and captures what they print, and reads and writes the
 * driver's box lines in such output. RunProcess finds the program, forks, gathers both outputs
 * through pipes until they end or time runs out, then reaps the child and turns its status and
 * resource usage into a ProcessResult. RunnableByAnyone keeps a process-wide list of copies behind
 * a mutex and makes each with RunShell. BoxTexts and DriverBox are pure string functions that undo
 * each other for a single box. On Windows just these two and RunShell are built.
 */
#include "tests/support/process.h"

#include <cstdlib>

// On Windows only the shell: the Windows tests run no child processes of
// their own.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Monotonic, so that a change of the wall clock cannot move a deadline.
double Now() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// argv[0] as execve needs it: searched in PATH unless it holds a slash.
std::string Resolve(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // With "/bin:/usr/bin" the first round ends at 4; the second starts at 5, finds no colon and
    // is clamped to 13; start then becomes 14, past the size, and the loop stops.
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    // Nothing found: execve takes the bare name relative to the current directory and does not
    // search PATH.
    return program;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessLimits& limits) {
    ProcessResult result;
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
    // write end would hold off the end of file the read loop waits for. The child's dup2 copies on
    // 1 and 2 do not inherit the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Everything the child needs is made before the fork: other threads may
    // hold the allocator's lock at that moment.
    const std::string program = Resolve(argv[0]);
    // The pointers borrow argv's strings, which outlive the exec; execve needs the null at the
    // end.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As a session starts a program: std::system in another thread
        // ignores SIGINT and SIGQUIT in this process while its command runs.
        for (const int signal : {SIGINT, SIGQUIT}) ::signal(signal, SIG_DFL);
        ::setpgid(0, 0);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // Zero is a real limit, under which no file may grow; just a negative value means none.
        if (limits.fileSizeBytes >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: writes fail with EFBIG
            const rlimit limit{static_cast<rlim_t>(limits.fileSizeBytes),
                               static_cast<rlim_t>(limits.fileSizeBytes)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        ::execve(program.c_str(), args.data(), environ);
        // Descriptor 2 is already the pipe, so this text arrives in the result's err, together
        // with exit code 127.
        static const char kFailed[] = "cannot start the program\n";
        if (::write(2, kFailed, sizeof kFailed - 1) < 0) ::_exit(127);
        ::_exit(127);
    }
    ::close(devNull);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        result.err = "cannot fork for " + argv[0] + ": " + std::strerror(errno);
        return result;
    }
    const double deadline = Now() + limits.timeoutSeconds;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts the pipes not yet at their end. A grandchild that inherited an output keeps its pipe
    // open even after the child has exited.
    int open = 2;
    while (open > 0) {
        const double left = deadline - Now();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            break;
        }
        // The cast drops fractions of a millisecond: with 0.0004 s left it gives 0, and without
        // the added 1 the loop would spin until the deadline.
        if (::poll(fds, 2, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[65536];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, and the clean-up after the loop does too,
                // so nothing is closed twice.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child, where getrusage would add up all children reaped so
    // far.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    result.userSeconds = seconds(usage.ru_utime);
    result.systemSeconds = seconds(usage.ru_stime);
    result.cpuSeconds = result.userSeconds + result.systemSeconds;
    // Linux counts ru_maxrss in KiB: 51200 becomes 50 MiB.
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return result;
}

const std::string& RunnableByAnyone(const std::string& program) {
    // One copy per program for the whole test process, removed at its end.
    struct Copy {
        std::string source;
        std::string dir;
        std::string path;
        ~Copy() {
            ::unlink(path.c_str());
            ::rmdir(dir.c_str());
        }
    };
    static std::mutex mutex;
    // Held by pointer, so that the returned references to path stay valid when the vector grows.
    static std::vector<std::unique_ptr<Copy>> copies;
    // Held during the copying too, so that two threads asking for one program do not both copy it.
    const std::lock_guard<std::mutex> hold(mutex);
    for (const auto& copy : copies) {
        if (copy->source == program) return copy->path;
    }
    char dir[] = "/tmp/corvel-program-XXXXXX";
    // mkdtemp makes the directory for its owner alone; chmod opens it whatever the umask.
    if (::mkdtemp(dir) == nullptr || ::chmod(dir, 0755) != 0) {
        throw std::runtime_error("no directory for a copy of " + program);
    }
    // The program's path must hold a slash: without one rfind gives npos and substr throws.
    const std::string path = std::string(dir) + program.substr(program.rfind('/'));
    // Made in place: a temporary Copy would remove the directory as it goes.
    auto copy = std::make_unique<Copy>();
    copy->source = program;
    copy->dir = dir;
    copy->path = path;
    // On failure the throw destroys the local Copy, which removes the file and its directory.
    if (RunShell("cp '" + program + "' '" + path + "' && chmod 0755 '" + path + "'") != 0) {
        throw std::runtime_error("could not copy " + program);
    }
    copies.push_back(std::move(copy));
    return copies.back()->path;
}

#endif

// Lines of other kinds are passed over, and so is a last line without a line break.
std::vector<std::string> BoxTexts(const std::string& err) {
    static const std::string kCaption = "Error!: ";
    static const std::string kCause = "Why: ";
    std::vector<std::string> texts;
    for (std::size_t start = 0, end; (end = err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        if (err.compare(start, kCaption.size(), kCaption) == 0) {
            // For "Error!: No" the line break is at 10 and the caption takes 8, which leaves 2
            // characters from position 8.
            texts.push_back(err.substr(start + kCaption.size(), end - start - kCaption.size()));
        } else if (!texts.empty() && err.compare(start, kCause.size(), kCause) == 0) {
            // The cause joins the latest box, even if other lines came between; one before the
            // first box is dropped.
            std::string& text = texts.back();
            text.push_back('\n');
            text.append(err, start + kCause.size(), end - start - kCause.size());
        }
    }
    return texts;
}

// Splits at the first line break: "A\nB" becomes "Error!: A\nWhy: B\n".
std::string DriverBox(const std::string& text) {
    const std::size_t cause = text.find('\n');
    if (cause == std::string::npos) return "Error!: " + text + "\n";
    return "Error!: " + text.substr(0, cause) + "\nWhy: " + text.substr(cause + 1) + "\n";
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;  // the command's exit code itself
#else
    // A shell killed by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

#ifndef _WIN32
// The condition is tested before the clock, so it is tried at least once, even with zero seconds.
bool WaitFor(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}
#endif
