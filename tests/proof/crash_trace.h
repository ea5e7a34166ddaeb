// A recorded update: every call of one real run that changes files or makes
// them durable, read from an strace log (`strace -f -y -X raw -xx`), each
// resolved to the file it changes and the offsets it writes at. The bytes
// of each write come from the file as the run left it (the log shows only
// their start, which is checked against it), so a recording refuses a run
// that writes the same range of a file twice.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// One change to the files, or one sync, as the run made it.
struct FileOp {
    enum class Kind {
        Create,     // a new file at `path`
        Write,      // `data` at `offset`
        Truncate,   // the size set to `offset`
        Mode,       // fchmod
        Owner,      // fchown (-1: unchanged)
        Attribute,  // fsetxattr
        Sync,       // fsync or fdatasync of the file
        Rename,     // `from` renamed to `path`
        Link,       // a second name `path`
        Unlink,     // the name `path` removed
        DirSync,    // fsync of the directory `path`
    };
    Kind kind = Kind::Write;
    std::size_t call = 0;  // the recorded call that made it
    int inode = -1;        // the file changed, synced or named
    std::string path;      // relative to the recording's root
    std::string from;
    off_t offset = 0;
    std::string data;
    unsigned mode = 0;
    long uid = -1;
    long gid = -1;
    std::string attrName;
    std::string attrValue;
};

struct RecordedInode {
    bool existed = false;  // there before the run
    std::string before;    // its content before the run
    std::string path;      // a name it had before the run, or was created at
};

struct Recording {
    std::vector<std::string> calls;  // the recorded calls, decoded, for messages
    std::vector<FileOp> ops;
    std::vector<RecordedInode> inodes;
    // Every name the run touched, with the file it named before the run
    // (-1: none).
    std::map<std::string, int> names;
};

// Reads the run's calls between the driver's markers from `log`. `root` is
// the directory that holds everything the run may change, as the run saw
// it after it ended; `before` a copy of it made before the run. Throws
// std::runtime_error on a call it cannot place.
Recording ParseRecording(const std::string& log, const std::string& root,
                         const std::string& before);

// The same recording with one call taken out, as a program that never made
// it would have left it. Its changes must not be ones later calls build on.
Recording WithoutCall(const Recording& recording, std::size_t call);

// A short form of a call for messages: its name, descriptor path and size.
std::string CallSummary(const std::string& call);
