#include "site_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <filesystem>
#include <random>
#endif

namespace {
std::vector<RecordedBox>* g_boxes = nullptr;

int Record(const MessageBoxRequest& request) {
    if (g_boxes) {
        g_boxes->push_back({request.owner != nullptr, request.text, request.caption, request.type});
    }
    return DefaultAnswer(request.type);
}
}  // namespace

BoxRecorder::BoxRecorder() : previous_(SetMessageBoxPresenter(&Record)) {
    static std::vector<RecordedBox> boxes;
    boxes.clear();
    g_boxes = &boxes;
}

BoxRecorder::~BoxRecorder() {
    SetMessageBoxPresenter(previous_);
    g_boxes = nullptr;
}

const std::vector<RecordedBox>& BoxRecorder::Boxes() const {
    return *g_boxes;
}

std::vector<std::string> BoxRecorder::Texts() const {
    std::vector<std::string> texts;
    for (const RecordedBox& box : *g_boxes) texts.push_back(box.text);
    return texts;
}

void BoxRecorder::Clear() {
    g_boxes->clear();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

bool FileExists(const std::string& path) {
    struct stat st;
#ifdef _WIN32
    return ::stat(path.c_str(), &st) == 0;
#else
    return ::lstat(path.c_str(), &st) == 0;
#endif
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;  // the command's exit code itself
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

void SiteTest::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
#ifdef _WIN32
    // No mkdtemp: a random name, made or failed by create_directory.
    std::random_device random;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("corvel-test-" + std::to_string(random()));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    dir_ = dir.string();
#else
    char pattern[] = "/tmp/corvel-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
#endif
    ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // unprivileged cases work here too
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
}

void SiteTest::TearDown() {
    ASSERT_EQ(::chdir(previousDir_.c_str()), 0);
#ifdef _WIN32
    // Read-only files would stop remove_all.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    std::filesystem::remove_all(dir_);
#else
    RunShell("chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'");
#endif
}

std::string SiteTest::OptionsText(const std::string& pagePath) {
    return pagePath + "\r\n<p>\r\n<h2>\r\n</h2>\xA2<p>\r\n</p>\xA2<hr>\xA2\r\n";
}

void SiteTest::WriteSite(const std::string& prefix, const std::string& postfix,
                         const std::string& pagePath) {
    WriteFileBytes("options.hpx", OptionsText(pagePath));
    WriteFileBytes("prefix.hpx", prefix);
    WriteFileBytes("postfix.hpx", postfix);
}
