/*
 * Turns the strace log of one run into an ordered list of operations on the files of a directory
 * tree, with the bytes each write put there. Log lines become calls made of tokens, and the parser
 * replays the calls between two prctl markers, following descriptors, names and sizes to tell
 * which file a call touched. Earlier contents come from a copy of the tree, and written bytes are
 * read back from the tree itself at the end, so both must still be on disk while parsing. Several
 * situations the replay cannot account for raise a runtime_error. The last two functions work on
 * finished recordings and their call texts.
 */
#include "crash_trace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/support/site_files.h"

namespace {

// A string as strace -xx prints it: every byte as \xHH.
std::string DecodeHex(const std::string& text) {
    std::string out;
    // Four characters make one byte, so \x41\x42 gives "AB". Decoding stops at the first text that
    // is not a whole \xHH group and keeps what it has so far.
    for (std::size_t i = 0; i + 3 < text.size() && text.compare(i, 2, "\\x") == 0; i += 4) {
        out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
    }
    return out;
}

// One argument or the result: a number, a string, or a descriptor with
// its path ("3</dir/file>").
struct Token {
    std::string raw;
    // Stays 0 when the text does not start with a number, so a constant the log prints by name
    // reads as 0.
    long number = 0;
    bool isString = false;
    std::string text;  // the string, or the descriptor's path
    bool hasPath = false;
};

// The first character decides: a quote makes a string, and anything else is tried as a number with
// an optional path in angle brackets. As an example, 3<\x2f\x61> gives number 3 and text "/a".
Token ParseToken(const std::string& raw) {
    Token token;
    token.raw = raw;
    if (!raw.empty() && raw[0] == '"') {
        token.isString = true;
        // Bytes inside the quotes are in \xHH form, so the next quote must be the closing one.
        // Whatever follows it is ignored.
        const std::size_t end = raw.find('"', 1);
        token.text = DecodeHex(raw.substr(1, end - 1));
        return token;
    }
    const std::size_t angle = raw.find('<');
    try {
        // Base 0 accepts decimal, 0x and leading-zero octal, so a mode printed as 0644 becomes
        // 420. Without an angle bracket, substr takes the whole text.
        token.number = std::stol(raw.substr(0, angle), nullptr, 0);
    } catch (const std::exception&) {
        token.number = 0;
    }
    if (angle != std::string::npos) {
        token.hasPath = true;
        token.text = DecodeHex(raw.substr(angle + 1, raw.find('>', angle) - angle - 1));
    }
    return token;
}

// Splits "name(a, b, ...) = result" at the commas between arguments.
struct Call {
    std::string name;
    std::vector<Token> args;
    Token result;
    // Set for a result of -1 or "?"; the replay skips such calls, since they are taken to have
    // changed nothing.
    bool failed = false;
    std::string line;
};

// Returns false for lines that are not complete calls, such as signal or exit notices, and fills
// *call otherwise. A leading process id and the spaces after it are skipped first.
bool ParseCall(const std::string& line, Call* call) {
    std::size_t at = 0;
    while (at < line.size() && (std::isdigit(static_cast<unsigned char>(line[at])) != 0)) ++at;
    while (at < line.size() && line[at] == ' ') ++at;
    const std::size_t paren = line.find('(', at);
    if (paren == std::string::npos) return false;
    call->name = line.substr(at, paren - at);
    if (call->name.empty() || call->name.find_first_not_of(
                                  "abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
        return false;
    }
    // The replay needs each call whole and in order, so a call logged in two halves stops the
    // parse. Lines ahead of the run marker pass through here too, and a split one there throws as
    // well.
    if (line.find("<unfinished") != std::string::npos ||
        line.find("resumed>") != std::string::npos) {
        throw std::runtime_error("a call split by another thread: " + line);
    }
    // Only commas outside brackets and quotes separate arguments. An iovec list such as
    // [{iov_base=..., iov_len=4}] therefore stays one token, and the arguments after it keep their
    // positions.
    int depth = 0;
    bool quoted = false;
    std::string current;
    std::size_t i = paren + 1;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            current += c;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ')' && depth == 0) {
            break;
        } else if (c == ',' && depth == 0) {
            call->args.push_back(ParseToken(current));
            current.clear();
            continue;
        } else if (c == ' ' && current.empty()) {
            continue;
        }
        current += c;
    }
    if (!current.empty()) call->args.push_back(ParseToken(current));
    // Searching from the closing parenthesis keeps an " = " inside the arguments from being taken
    // for the result.
    const std::size_t equals = line.find(" = ", i);
    if (equals == std::string::npos) return false;
    std::string result = line.substr(equals + 3);
    call->failed = result.rfind("-1", 0) == 0 || result.rfind("?", 0) == 0;
    // The result ends at the first space, which drops an error name or other remark after it. A
    // path in a descriptor result is hex encoded, so a space in a file name does not cut it short.
    call->result = ParseToken(result.substr(0, result.find(' ')));
    call->line = line;
    return true;
}

// The call with its strings decoded, for messages.
std::string Decoded(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "\\x") == 0 && i + 3 < line.size()) {
            const char c = static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
            out += c == '\n'   ? std::string("\\n")
                   : c == '\r' ? std::string("\\r")
                               : std::string(1, c);
            i += 4;
        } else {
            out += line[i++];
        }
    }
    const std::size_t space = out.find_first_not_of("0123456789 ");
    return space == std::string::npos ? out : out.substr(space);
}

// An open file description: descriptors made by dup share it.
struct Description {
    // Index into the recording's inodes and into sizes_.
    int inode = -1;         // a file of the root, else -1
    std::string directory;  // a directory of the root, relative
    bool isDirectory = false;
    bool append = false;
    // Moved by reads, seeks and unpositioned writes; it gives the offset of the next write that
    // names none itself.
    off_t position = 0;
};

// Replays one log against a model of the tree. An instance is good for one Parse, which moves its
// recording out and leaves the other state filled.
class Parser {
  public:
    Parser(const std::string& root, const std::string& before) : root_(root), before_(before) {}

    // Calls before the "corvel-run" marker and from "corvel-done" on are left out. If the second
    // marker is absent, reading goes on to the end of the log. Data is filled in last because it
    // depends on the final name of each file.
    Recording Parse(const std::string& log) {
        std::istringstream in(log);
        bool inRun = false;
        for (std::string line; std::getline(in, line);) {
            Call call;
            if (!ParseCall(line, &call)) continue;
            if (call.name == "prctl" && call.args.size() >= 2 && call.args[1].isString) {
                if (call.args[1].text == "corvel-run") inRun = true;
                if (call.args[1].text == "corvel-done") break;
                continue;
            }
            // Skipping earlier calls means that descriptors opened before the marker are unknown
            // to the replay; Described makes them up when they are first used.
            if (!inRun || call.failed) continue;
            Handle(call);
        }
        if (!inRun) throw std::runtime_error("the log holds no run");
        FillData();
        return std::move(recording_);
    }

  private:
    // The path relative to the root, or "" for one outside it.
    std::string Relative(const std::string& path) const {
        // A matching prefix is not enough: with root /t/r, the path /t/r2/x matches it but is
        // outside, /t/r/a gives "a", and /t/r itself gives ".". The root must come without a
        // trailing slash, or the test for the separator fails.
        if (path.compare(0, root_.size(), root_) != 0) return "";
        if (path.size() == root_.size()) return ".";
        if (path[root_.size()] != '/') return "";
        return path.substr(root_.size() + 1);
    }
    static std::string Parent(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    // The name `name` looked up through directory token `dir` ("." relative).
    std::string Join(const Token& dir, const std::string& name) const {
        // An absolute name ignores the directory, as the system calls do. A token without a path
        // stands for calls that take no directory descriptor, and these use the last known working
        // directory.
        if (!name.empty() && name[0] == '/') return Relative(name);
        std::string base = dir.hasPath ? dir.text : cwd_;
        if (name == ".") return Relative(base);
        return Relative(base + "/" + name);
    }

    // The file at `path` (relative): known to the run, there before it, or -1.
    int InodeAt(const std::string& path) {
        const auto known = current_.find(path);
        if (known != current_.end()) return known->second;
        struct stat st;
        int inode = -1;
        const std::string old = before_ + "/" + path;
        if (::lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // Two names that were hard links before the run share device and inode number, so they
            // get the same index and a change through one counts for both.
            const auto key = std::make_pair(st.st_dev, st.st_ino);
            const auto seen = beforeInodes_.find(key);
            if (seen != beforeInodes_.end()) {
                inode = seen->second;
            } else {
                inode = static_cast<int>(recording_.inodes.size());
                recording_.inodes.push_back({true, ReadFileBytes(old), path});
                // sizes_ runs parallel to the recording's inodes: each push to one needs a push to
                // the other, or later indexes point at the wrong file.
                sizes_.push_back(static_cast<off_t>(recording_.inodes.back().before.size()));
                beforeInodes_[key] = inode;
            }
        }
        recording_.names.emplace(path, inode);
        current_[path] = inode;
        return inode;
    }

    // Gives the description behind a descriptor. One made up here is stored under the number, so
    // later calls on it share its position. For a path outside the root both inode and directory
    // stay unset, and callers skip it.
    std::shared_ptr<Description> Described(const Token& fd) {
        const auto it = fds_.find(fd.number);
        if (it != fds_.end()) return it->second;
        // A descriptor from before the run: known by its path alone.
        auto d = std::make_shared<Description>();
        const std::string path = fd.hasPath ? Relative(fd.text) : "";
        if (!path.empty()) {
            struct stat st;
            if (::stat(fd.text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                d->isDirectory = true;
                d->directory = path;
            } else {
                d->inode = InodeAt(path);
            }
        }
        fds_[fd.number] = d;
        return d;
    }

    // Adds a call to the list. It has to come before Add, which ties its operation to the last
    // call recorded.
    void Record(const Call& call) { recording_.calls.push_back(Decoded(call.line)); }
    // The returned reference holds only until the next Add, as the vector may move its elements
    // when it grows.
    FileOp& Add(FileOp::Kind kind, int inode) {
        FileOp op;
        op.kind = kind;
        op.call = recording_.calls.size() - 1;
        op.inode = inode;
        recording_.ops.push_back(op);
        return recording_.ops.back();
    }

    // Notes a write of the given length with zero bytes as placeholders, which FillData replaces.
    // The text the log shows, if passed, is kept under the operation's index for checking. The
    // size only grows here: 4 bytes at offset 8 of a 10 byte file make it 12, and at offset 2
    // leave it at 10.
    void Written(const std::shared_ptr<Description>& d, off_t offset, long length,
                 const Token* shown) {
        FileOp& op = Add(FileOp::Kind::Write, d->inode);
        op.offset = offset;
        op.data.assign(static_cast<std::size_t>(length), '\0');
        if (shown != nullptr) shown_[recording_.ops.size() - 1] = shown->text;
        sizes_[static_cast<std::size_t>(d->inode)] =
            std::max(sizes_[static_cast<std::size_t>(d->inode)], offset + length);
    }

    // Updates the model for one successful call of the run. Calls on files outside the root are
    // followed as far as descriptors go but add no operation; names not listed here are ignored.
    void Handle(const Call& call) {
        // The log gives the working directory beside AT_FDCWD, so it is remembered here for calls
        // like rename that carry bare relative names.
        if (!call.args.empty() && call.args[0].number == AT_FDCWD && call.args[0].hasPath) {
            cwd_ = call.args[0].text;
        }
        const std::string& n = call.name;
        if (n == "openat" || n == "open" || n == "creat") {
            Open(call);
        } else if (n == "close") {
            // Only the number is forgotten. A duplicate still holds the shared description, along
            // with its position.
            fds_.erase(call.args[0].number);
        } else if (n == "dup" || n == "dup2" || n == "dup3" ||
                   (n == "fcntl" && call.args.size() >= 2 &&
                    (call.args[1].number == F_DUPFD || call.args[1].number == F_DUPFD_CLOEXEC))) {
            fds_[call.result.number] = Described(call.args[0]);
        } else if (n == "lseek") {
            Described(call.args[0])->position = call.result.number;
        } else if (n == "read" || n == "readv") {
            Described(call.args[0])->position += call.result.number;
        } else if (n == "write" || n == "writev" || n == "pwrite64" || n == "pwritev" ||
                   n == "pwritev2") {
            const auto d = Described(call.args[0]);
            if (d->inode < 0) return;
            Record(call);
            const bool positioned = n[0] == 'p';
            off_t offset = d->position;
            if (positioned) offset = call.args[3].number;
            if (!positioned && d->append) offset = sizes_[static_cast<std::size_t>(d->inode)];
            // The length is the result, not the count asked for, so a short write counts with what
            // it really wrote. Vector writes pass no text, because their second argument is a list
            // and not one string.
            Written(d, offset, call.result.number,
                    n == "write" || n == "pwrite64" ? &call.args[1] : nullptr);
            if (!positioned) d->position = offset + call.result.number;
        } else if (n == "copy_file_range" || n == "sendfile" || n == "splice") {
            // The target descriptor comes first in sendfile but third in the other two, whose
            // fourth argument points to the target offset, or is NULL to use and advance the
            // descriptor's position.
            const auto d = Described(call.args[n == "sendfile" ? 0 : 2]);
            if (d->inode < 0) return;
            Record(call);
            const Token& at = call.args[n == "sendfile" ? 0 : 3];
            const bool positioned = n != "sendfile" && at.raw != "NULL";
            const off_t offset = positioned ? DecodeOffset(at) : d->position;
            Written(d, offset, call.result.number, nullptr);
            if (!positioned) d->position = offset + call.result.number;
        } else if (n == "fallocate") {
            if (Described(call.args[0])->inode >= 0) {
                throw std::runtime_error("fallocate is not modelled: " + Decoded(call.line));
            }
        } else if (n == "ftruncate" || n == "truncate") {
            const auto d = n == "truncate" ? nullptr : Described(call.args[0]);
            // truncate names its file by path and has no description, so the inode is looked up by
            // name.
            const int inode = d ? d->inode : InodeAt(Join(Token{}, call.args[0].text));
            if (inode < 0) return;
            Record(call);
            Add(FileOp::Kind::Truncate, inode).offset = call.args[1].number;
            sizes_[static_cast<std::size_t>(inode)] = call.args[1].number;
        } else if (n == "fsync" || n == "fdatasync") {
            const auto d = Described(call.args[0]);
            if (d->isDirectory) {
                Record(call);
                Add(FileOp::Kind::DirSync, -1).path = d->directory;
            } else if (d->inode >= 0) {
                Record(call);
                Add(FileOp::Kind::Sync, d->inode);
            }
        } else if (n == "sync_file_range") {
            // Starts the device only: no model counts it as making anything durable.
            if (Described(call.args[0])->inode >= 0) Record(call);
        } else if (n == "fchmod" || n == "fchown" || n == "fsetxattr") {
            const auto d = Described(call.args[0]);
            if (d->inode < 0) return;
            Record(call);
            if (n == "fchmod") {
                Add(FileOp::Kind::Mode, d->inode).mode = static_cast<unsigned>(call.args[1].number);
            } else if (n == "fchown") {
                FileOp& op = Add(FileOp::Kind::Owner, d->inode);
                // An id of -1 leaves that owner unchanged; the log may show it as the unsigned
                // 4294967295, which is turned back into -1 here.
                op.uid = call.args[1].number == 0xffffffff ? -1 : call.args[1].number;
                op.gid = call.args[2].number == 0xffffffff ? -1 : call.args[2].number;
            } else {
                FileOp& op = Add(FileOp::Kind::Attribute, d->inode);
                op.attrName = call.args[1].text;
                op.attrValue =
                    call.args[2].text.substr(0, static_cast<std::size_t>(call.args[3].number));
            }
        } else if (n == "renameat" || n == "renameat2" || n == "rename") {
            const bool at = n != "rename";
            const std::string from =
                at ? Join(call.args[0], call.args[1].text) : Join(Token{}, call.args[0].text);
            const std::string to =
                at ? Join(call.args[2], call.args[3].text) : Join(Token{}, call.args[1].text);
            if (from.empty() || to.empty()) return;
            Record(call);
            const int inode = InodeAt(from);
            // Called for its side effect: it notes what the target name held before this rename
            // replaces it.
            InodeAt(to);
            FileOp& op = Add(FileOp::Kind::Rename, inode);
            op.from = from;
            op.path = to;
            // Renaming a.tmp with inode 2 over a with inode 0 leaves a at 2 and a.tmp at -1. Inode
            // 0 then has no name here unless another link keeps it.
            current_[to] = inode;
            current_[from] = -1;
        } else if (n == "unlinkat" || n == "unlink") {
            const std::string path = n == "unlink" ? Join(Token{}, call.args[0].text)
                                                   : Join(call.args[0], call.args[1].text);
            if (path.empty()) return;
            if (n == "unlinkat" && (call.args[2].number & AT_REMOVEDIR) != 0) {
                throw std::runtime_error("a directory removed: " + call.line);
            }
            Record(call);
            const int inode = InodeAt(path);
            Add(FileOp::Kind::Unlink, inode).path = path;
            current_[path] = -1;
        } else if (n == "linkat" || n == "link") {
            const bool at = n == "linkat";
            const std::string from =
                at ? Join(call.args[0], call.args[1].text) : Join(Token{}, call.args[0].text);
            const std::string to =
                at ? Join(call.args[2], call.args[3].text) : Join(Token{}, call.args[1].text);
            if (to.empty()) return;
            Record(call);
            const int inode = InodeAt(from);
            InodeAt(to);
            Add(FileOp::Kind::Link, inode).path = to;
            current_[to] = inode;
        } else if (n == "setxattr" || n == "lsetxattr" || n == "fchmodat" || n == "fchownat" ||
                   n == "chmod" || n == "chown" || n == "lchown" || n == "mkdir" ||
                   n == "mkdirat" || n == "symlink" || n == "symlinkat" || n == "mknodat" ||
                   n == "utimensat") {
            // Stopping here keeps a change to the tree from going silently missing in the
            // recording.
            if (TouchesRoot(call)) {
                throw std::runtime_error("a call the models do not cover: " + Decoded(call.line));
            }
        }
    }

    // Whether a call of a kind no model covers names something in the root.
    bool TouchesRoot(const Call& call) const {
        const std::vector<Token>& a = call.args;
        // A directory descriptor followed by a name is resolved as a pair; otherwise either of the
        // first two arguments may be a path by itself.
        if (a.size() >= 2 && a[0].hasPath && a[1].isString) return !Join(a[0], a[1].text).empty();
        for (std::size_t i = 0; i < a.size() && i < 2; ++i) {
            if (a[i].isString && !Join(Token{}, a[i].text).empty()) return true;
        }
        return false;
    }

    static off_t DecodeOffset(const Token& at) {
        // "[123]": strace shows the offset a pointer holds.
        return std::stol(at.raw.substr(1), nullptr, 0);
    }

    // Binds the new descriptor and records a call only if the open created or emptied a file. The
    // path is taken from the result, where the log shows the file the descriptor really refers to.
    void Open(const Call& call) {
        const bool at = call.name == "openat";
        const long flags =
            call.name == "creat" ? (O_CREAT | O_WRONLY | O_TRUNC) : call.args[at ? 2 : 1].number;
        const std::string path = call.result.hasPath ? Relative(call.result.text) : "";
        auto d = std::make_shared<Description>();
        // Stored even for paths outside the root, so that a reused number no longer leads to its
        // former file.
        fds_[call.result.number] = d;
        if (path.empty()) return;
        struct stat st;
        if (::stat(call.result.text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            d->isDirectory = true;
            d->directory = path;
            return;
        }
        d->append = (flags & O_APPEND) != 0;
        int inode = InodeAt(path);
        // Judged by the model at this point of the run, not by the disk, which already shows the
        // end state.
        const bool created = inode < 0;
        if (created) {
            if ((flags & O_CREAT) == 0)
                throw std::runtime_error("opened a file never there: " + call.line);
            inode = static_cast<int>(recording_.inodes.size());
            recording_.inodes.push_back({false, "", path});
            sizes_.push_back(0);
            current_[path] = inode;
        }
        d->inode = inode;
        if (!created && (flags & O_TRUNC) == 0) return;
        Record(call);
        if (created) {
            FileOp& op = Add(FileOp::Kind::Create, inode);
            op.path = path;
            op.mode = static_cast<unsigned>(call.args[at ? 3 : 2].number);
        } else {
            Add(FileOp::Kind::Truncate, inode).offset = 0;
            sizes_[static_cast<std::size_t>(inode)] = 0;
        }
    }

    // The bytes of every write, from the file as the run left it; checked
    // against what the log shows of each.
    void FillData() {
        std::map<int, std::string> finals;
        // Only names that still exist lead to contents, and a file with several links is read
        // once. A file that was written and then lost its last name is missing from finals, and
        // its writes throw below.
        for (const auto& [path, inode] : current_) {
            if (inode >= 0 && finals.count(inode) == 0)
                finals[inode] = ReadFileBytes(root_ + "/" + path);
        }
        // Half-open ranges [from, to) written so far, by inode. Operations are visited in call
        // order, so a truncate is compared only with writes made before it.
        std::map<int, std::vector<std::pair<off_t, off_t>>> ranges;
        for (std::size_t i = 0; i < recording_.ops.size(); ++i) {
            FileOp& op = recording_.ops[i];
            if (op.kind == FileOp::Kind::Truncate) {
                for (const auto& [from, to] : ranges[op.inode]) {
                    // Bytes past the new end are no longer in the final file, so their write could
                    // not be given its data.
                    if (to > op.offset) {
                        throw std::runtime_error("a write cut again later: " +
                                                 recording_.calls[op.call]);
                    }
                }
            }
            if (op.kind != FileOp::Kind::Write) continue;
            const auto final = finals.find(op.inode);
            const off_t end = op.offset + static_cast<off_t>(op.data.size());
            if (final == finals.end() || static_cast<off_t>(final->second.size()) < end) {
                throw std::runtime_error("written file not found whole after the run: " +
                                         recording_.calls[op.call]);
            }
            for (const auto& [from, to] : ranges[op.inode]) {
                // The final file holds only the later bytes of an overlap. Ranges 0 to 4 and 4 to
                // 8 merely touch and pass; 0 to 4 and 3 to 6 overlap and throw.
                if (op.offset < to && from < end) {
                    throw std::runtime_error("a range written twice: " + recording_.calls[op.call]);
                }
            }
            ranges[op.inode].emplace_back(op.offset, end);
            op.data = final->second.substr(static_cast<std::size_t>(op.offset), op.data.size());
            const auto shown = shown_.find(i);
            // The log may show just the start of a long string, so the comparison covers only as
            // many bytes as it shows.
            if (shown != shown_.end() &&
                op.data.compare(0, shown->second.size(), shown->second) != 0) {
                throw std::runtime_error("the file after the run differs from what was written: " +
                                         recording_.calls[op.call]);
            }
        }
        for (const auto& [inode, bytes] : finals) {
            // A last cross-check of the replay: a size change it did not follow shows up here as a
            // difference.
            if (static_cast<off_t>(bytes.size()) != sizes_[static_cast<std::size_t>(inode)]) {
                throw std::runtime_error("the size of " + recording_.inodes[inode].path +
                                         " after the run is not the size its calls give");
            }
        }
    }

    std::string root_;
    std::string before_;
    std::string cwd_;
    Recording recording_;
    std::vector<off_t> sizes_;
    std::map<std::size_t, std::string> shown_;
    std::map<long, std::shared_ptr<Description>> fds_;
    std::map<std::string, int> current_;  // name -> file as the run goes on
    std::map<std::pair<dev_t, ino_t>, int> beforeInodes_;
};

}  // namespace

// The root is the tree as the run left it, and before is a copy from ahead of the run. Both are
// read during this call, and the root has to be spelled as the log spells its paths.
Recording ParseRecording(const std::string& log, const std::string& root,
                         const std::string& before) {
    return Parser(root, before).Parse(log);
}

// Copies the recording without the operations of one call, given by its index in calls, which must
// be in range. The list of calls keeps its length, so the call indexes in the remaining operations
// stay valid.
Recording WithoutCall(const Recording& recording, std::size_t call) {
    Recording out = recording;
    out.ops.clear();
    for (const FileOp& op : recording.ops) {
        if (op.call == call) {
            if (op.kind != FileOp::Kind::Sync && op.kind != FileOp::Kind::DirSync) {
                throw std::runtime_error("only a sync can be taken out: " + recording.calls[call]);
            }
            continue;
        }
        out.ops.push_back(op);
    }
    // The call stays a crash point: the instant it would have been made.
    out.calls[call] = "(taken out) " + recording.calls[call];
    return out;
}

// Shortens a decoded write for display by replacing its data: write(3</a>, "xyz", 3) = 3 becomes
// write(3</a>, ..., 3) = 3. Calls that do not begin with "write" come back unchanged.
std::string CallSummary(const std::string& call) {
    const std::size_t quote = call.find(", \"");
    if (quote == std::string::npos || call.rfind("write", 0) != 0) return call;
    // Starts after the opening quote, since quote points at the comma in front of it.
    const std::size_t end = call.find("\", ", quote + 3);
    return call.substr(0, quote) + ", ..." +
           (end == std::string::npos ? ")" : call.substr(end + 1));
}
