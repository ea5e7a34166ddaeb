/*
 * Reads, writes, lists and removes files through plain system calls, so that bytes, modes and
 * links come out exactly as the disk has them. ListDirectory is the base of both recursive walks:
 * RemoveTree deletes what it names, and SnapshotInto records it in one map under paths relative to
 * the root. TempFiles then searches such a map without touching the disk, and TempDir ties a
 * directory's life to an object, ending it with RemoveTree.
 */
#include "tests/support/site_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

// Windows has no links, no FIFOs and no O_CLOEXEC; files are opened in
// binary mode there.
#ifdef _WIN32
#include <io.h>
#define lstat stat
// Every open below passes O_CLOEXEC, so giving it this value turns off line-end translation in all
// of them.
constexpr int O_CLOEXEC = O_BINARY;
constexpr int O_NONBLOCK = 0;
#endif

std::string ReadFileBytes(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string bytes;
    char chunk[64 * 1024];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
    ::close(fd);
    // A failed read drops the bytes gathered so far; a directory, which opens but can't be read,
    // ends here too. An empty file gives "".
    return got < 0 ? "<missing>" : bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    // 0644 applies, less the umask, only to a file created here; an existing one keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // write may take fewer bytes than asked, so the loop goes on from `done`. Empty `bytes` skip
    // it and leave an empty file.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<std::size_t>(put);
    }
    // Some file systems report a failed write only at close.
    if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    // The mask also keeps the set-user-ID, set-group-ID and sticky bits. A file of mode 0 gives
    // the same 0 as a missing one.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string LinkTarget(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    char buffer[PATH_MAX];
    const ssize_t got = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero, so the length must come from its result.
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
#endif
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that can't be opened gives an empty list, just as an empty one does.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::string& path) {
    struct stat st;
    // lstat, so that a link to a directory is itself removed and the tree it leads to is left
    // alone.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        // The mode was opened up first because listing and emptying a directory need its owner's
        // rights. All names are collected before the first removal, so nothing is deleted while
        // readdir runs.
        for (const std::string& name : ListDirectory(path)) RemoveTree(path + "/" + name);
        ::rmdir(path.c_str());
    } else {
#ifdef _WIN32
        ::chmod(path.c_str(), 0600);  // a read-only file cannot be removed
#endif
        ::unlink(path.c_str());
    }
}

namespace {

// `rel` is "" for the root, which gets no entry of its own; below it, "sub" and "a" make the key
// "sub/a".
void SnapshotInto(const std::string& root, const std::string& rel, DirSnapshot& out) {
    for (const std::string& name : ListDirectory(rel.empty() ? root : root + "/" + rel)) {
        const std::string relPath = rel.empty() ? name : rel + "/" + name;
        const std::string path = root + "/" + relPath;
        struct stat st;
        // An entry that vanished since the listing is passed over.
        if (::lstat(path.c_str(), &st) != 0) continue;
        // In decimal: a file of mode 0644 is recorded as "420:" and its bytes, a directory of mode
        // 0755 as "dir:493".
        const std::string mode = std::to_string(st.st_mode & 07777);
#ifndef _WIN32
        if (S_ISLNK(st.st_mode)) {
            // Links are recorded and not followed, so one that leads back up the tree can't cause
            // endless recursion.
            out[relPath] = "link:" + LinkTarget(path);
            continue;
        }
#endif
        if (S_ISDIR(st.st_mode)) {
            out[relPath] = "dir:" + mode;
            SnapshotInto(root, relPath, out);
        } else if (S_ISREG(st.st_mode)) {
            out[relPath] = mode + ":" + ReadFileBytes(path);
        } else {
            out[relPath] = (S_ISFIFO(st.st_mode) ? "fifo:" : "special:") + mode;
        }
    }
}

}  // namespace

DirSnapshot Snapshot(const std::string& dir) {
    DirSnapshot out;
    SnapshotInto(dir, "", out);
    return out;
}

std::vector<std::string> TempFiles(const DirSnapshot& snapshot) {
    std::vector<std::string> found;
    for (const auto& [path, content] : snapshot) {
        const std::size_t slash = path.rfind('/');
        // Only the last path component counts: in "sub/.corvel-x" the slash is at 3, so the 8
        // bytes of the prefix are compared from 4 on.
        const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
        if (path.compare(base, 8, ".corvel-") == 0) found.push_back(path);
    }
    return found;
}

#ifndef _WIN32
TempDir::TempDir(const std::string& parent) {
    std::string pattern = parent + "/corvel-test-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so `pattern` then holds the real name.
    // Its mode is 0700, hence the chmod after it, which the umask doesn't narrow.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
    ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
    RemoveTree(path_);
}
#endif
