#include "ui/new_site.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr int kCreateFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#endif

// Like the examples: UTF-8, declared in the head, CR LF line ends, and the
// cent sign as the line break in the entry's fragments.
constexpr char kPrefix[] =
    "<!DOCTYPE html>\r\n"
    "<html>\r\n"
    "<head>\r\n"
    "<meta charset=\"utf-8\">\r\n"
    "<title>News</title>\r\n"
    "</head>\r\n"
    "<body>\r\n"
    "<h1>News</h1>\r\n"
    "<hr>\r\n";
constexpr char kPostfix[] =
    "</body>\r\n"
    "</html>\r\n";

struct StarterFile {
    const char* name;
    std::string_view first;
    std::string_view second;
};

// The page is the head and the empty history, as an update would write it.
constexpr StarterFile kFiles[] = {
    {"options.hpx",
     "news.html\r\n"
     "<p>\r\n"
     "<h2>\r\n"
     "</h2>\xC2\xA2<p>\r\n"
     "</p>\xC2\xA2<hr>\xC2\xA2\r\n",
     ""},
    {"prefix.hpx", kPrefix, ""},
    {"postfix.hpx", kPostfix, ""},
    {"news.html", kPrefix, kPostfix},
};

bool Exists(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_waccess(path.c_str(), 0) == 0 || errno != ENOENT;
#else
    // A dangling link is a name too.
    return ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
#endif
}

void Remove(const std::filesystem::path& path) {
#ifdef _WIN32
    ::_wunlink(path.c_str());
#else
    ::unlink(path.c_str());
#endif
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto wrote = ::write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Creates `file` in `folder` as a new file; false when it exists or was not
// written whole, in which case nothing of it is left.
bool Create(const std::filesystem::path& folder, const StarterFile& file) {
    const std::filesystem::path path = folder / file.name;
#ifdef _WIN32
    const int fd = ::_wopen(path.c_str(), kCreateFlags, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), kCreateFlags, 0666);
#endif
    if (fd < 0) return false;
    bool written = WriteAll(fd, file.first) && WriteAll(fd, file.second);
#ifndef _WIN32
    written = ::fsync(fd) == 0 && written;
#endif
    written = ::close(fd) == 0 && written;
    if (!written) {
        const int error = errno;
        Remove(path);
        errno = error;
    }
    return written;
}

}  // namespace

NewSiteOutcome MakeNewSite(const std::filesystem::path& folder) {
    for (const StarterFile& file : kFiles) {
        if (Exists(folder / file.name)) return {NewSite::NameTaken, file.name, EEXIST};
    }
    for (auto file = std::begin(kFiles); file != std::end(kFiles); ++file) {
        if (Create(folder, *file)) continue;
        // A name that came meanwhile counts as taken; the files made so far
        // are this run's own and go again.
        const NewSiteOutcome outcome{errno == EEXIST ? NewSite::NameTaken : NewSite::Failed,
                                     file->name, errno};
        for (auto made = std::begin(kFiles); made != file; ++made) Remove(folder / made->name);
        return outcome;
    }
    return {NewSite::Made, nullptr, 0};
}
