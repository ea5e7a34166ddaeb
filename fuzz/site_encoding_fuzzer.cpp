// The encoding prescan on a fuzzed start of "prefix.hpx", and the UTF-8
// line feed marker on fuzzed text. The prescan must look at the first 1024
// bytes only, read the file as it reads the bytes (up to a Ctrl-Z), ignore
// the case of ASCII letters, give UTF-16 only for its byte order marks; the
// marker rule must keep valid UTF-8 valid.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/file_system.h"
#include "engine/site_encoding.h"
#include "engine/site_files.h"
#include "engine/unique_fd.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string WithCase(std::string bytes, bool upper) {
    for (char& c : bytes) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return bytes;
}

PageEncoding Prescan(const std::string& bytes) {
    return PrescanEncoding(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SiteFolder& site = EnterSandbox();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const PageEncoding found = Prescan(bytes);

    FUZZ_CHECK(Prescan(bytes.substr(0, kPrescanLength)) == found, "a byte past 1024 counted");
    FUZZ_CHECK(Prescan(WithCase(bytes, true)) == found, "upper case changed the result");
    FUZZ_CHECK(Prescan(WithCase(bytes, false)) == found, "lower case changed the result");
    const bool utf16Mark =
        size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0xFF && data[1] == 0xFE));
    FUZZ_CHECK((found == PageEncoding::Utf16) == utf16Mark, "UTF-16 without its mark");
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        FUZZ_CHECK(found == PageEncoding::Utf8, "a UTF-8 mark gave another encoding");
    }

    WriteBytes(kPrefixFile, data, size);
    const std::string read = bytes.substr(0, std::min(bytes.find('\x1A'), kPrescanLength));
    {
        FileNameRoom room;
        UniqueFd fd(OpenFileForReading(site, kPrefixFile, room));
        FUZZ_CHECK(fd.Valid(), "prefix.hpx");
        PageEncoding fromFile = PageEncoding::Windows1252;
        FUZZ_CHECK(PrescanFile(fd.Get(), &fromFile) == 0 && fromFile == Prescan(read),
                   "the file read differently");
        FUZZ_CHECK(::lseek(fd.Get(), 0, SEEK_CUR) == 0, "the prescan moved the file's position");
    }

    if (IsValidUtf8(bytes.data(), bytes.size())) {
        std::string text = bytes;
        text.resize(ReplaceLineFeedMarkers(text.data(), text.size(), PageEncoding::Utf8));
        FUZZ_CHECK(IsValidUtf8(text.data(), text.size()), "a marker split a character");
        std::string expected;
        for (std::size_t i = 0; i < size; ++i) {
            const bool cent = bytes.compare(i, 2, "\xC2\xA2") == 0;
            expected += cent ? '\n' : bytes[i];
            if (cent) ++i;
        }
        FUZZ_CHECK(text == expected, "a marker was not a cent sign");
    }
    return 0;
}
