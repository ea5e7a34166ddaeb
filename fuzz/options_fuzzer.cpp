// The options reader on a fuzzed "options.hpx": the file is the fuzzer's
// buffer, byte for byte. Every file is readable, so the reader must succeed
// with the five values that the line rules give, and leave the list empty.
#include "engine/line_list.h"
#include "engine/options.h"
#include "engine/run.h"
#include "fuzz/fuzz_support.h"

namespace {
Run run;

void CheckValue(const OptionValue& value, const std::string& expected, const char* name) {
    FUZZ_CHECK(std::string(value.Text(), value.Length()) == expected, name);
    FUZZ_CHECK(value.Text()[value.Length()] == '\0', name);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const SiteFolder& site = EnterSandbox();
    WriteBytes(kOptionsFile, data, size);
    BoxRecorder boxes;
    const RunError error = ReadOptions(run, site);
    ReleaseSiteLock(run);
    FUZZ_CHECK(!error, "ReadOptions failed");
    ReplaceOptionMarkers(run.options, PageEncoding::Windows1252);
    FUZZ_CHECK(boxes.Texts().empty(), boxes.Texts().front());
    FUZZ_CHECK(run.pieces.head == nullptr && run.pieces.tail == nullptr, "list not empty");

    const ModelOptions expected =
        ModelReadOptions(std::string(reinterpret_cast<const char*>(data), size));
    CheckValue(run.options.pagePath, expected.pagePath, "pagePath");
    CheckValue(run.options.paragraphBreak, expected.paragraphBreak, "paragraphBreak");
    CheckValue(run.options.beforeHeadline, expected.beforeHeadline, "beforeHeadline");
    CheckValue(run.options.afterHeadline, expected.afterHeadline, "afterHeadline");
    CheckValue(run.options.afterEntry, expected.afterEntry, "afterEntry");
    return 0;
}
