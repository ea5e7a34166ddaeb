// Replays inputs through a fuzz target without libFuzzer: each argument is a
// file or a directory of files. A finding aborts, which fails the test; so
// does an input that the target rejects.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {
void Collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return;  // e.g. no former crashes yet
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') Collect(path + "/" + entry->d_name, files);
    }
    ::closedir(dir);
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    // Absolute, since a target may change the current directory.
    for (int i = 1; i < argc; ++i) {
        char absolute[PATH_MAX];
        if (::realpath(argv[i], absolute) != nullptr) Collect(absolute, files);
    }
    std::sort(files.begin(), files.end());
    int rejected = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::printf("%s: cannot be read\n", file.c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
        std::fflush(stdout);
        // An exact-size heap copy: a read past its end is caught in the
        // sanitizer build as it would be under libFuzzer.
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        if (input.empty()) input.reserve(1);  // a real pointer, as libFuzzer gives
        // A committed input that the target rejects tests nothing.
        if (LLVMFuzzerTestOneInput(input.data(), input.size()) != 0) {
            std::printf("  rejected: not a valid input for this target\n");
            ++rejected;
        }
    }
    std::printf("%zu inputs replayed, %d rejected\n", files.size(), rejected);
    return files.empty() || rejected > 0 ? 1 : 0;
}
