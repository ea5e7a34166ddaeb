// Shared by the fuzz targets: a private site directory, the check that stops
// a run on a finding, and reference models of the text-file, options and
// entry rules to compare the engine against. Files, listings and the box
// recorder come from the tests' support library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site_folder.h"
#include "engine/text_encoding.h"
#include "tests/support/box_recorder.h"
#include "tests/support/site_files.h"
#include "tests/support/text_model.h"  // ModelDecode, ModelEncode

// A failed check is a finding: print it and abort, so that libFuzzer keeps
// the input and a replay fails.
#define FUZZ_CHECK(condition, what)                                                \
    do {                                                                           \
        if (!(condition)) FuzzCheckFailed(__FILE__, __LINE__, #condition, (what)); \
    } while (0)

[[noreturn]] void FuzzCheckFailed(const char* file, int line, const char* condition,
                                  const std::string& what);

// Makes a fresh private directory, once per process, and gives it open as
// the site folder the engine is handed. On tmpfs when there is one: the run
// syncs every file it writes. The working directory is not changed.
const SiteFolder& EnterSandbox();
// The path of `name` in the sandbox.
std::string InSandbox(const std::string& name);
// Removes everything in the sandbox.
void ClearSandbox();

// Writes a fuzz input's bytes to `name` in the sandbox (throws when it
// cannot: a finding).
void WriteBytes(const char* name, const void* data, std::size_t size);

// The input after the fixed fields holds the headline up to its first NUL,
// then the text, every byte to the input's end (a NUL in it is a byte the
// composer drops). Both are passed on in place with their lengths, so a read
// past either is a read past the fuzzer's buffer or into the other. An input
// without the headline's NUL is rejected.
struct EntryInput {
    std::string_view headline;
    std::string_view text;
};
bool SplitEntry(const std::uint8_t* data, std::size_t size, EntryInput& out);

// Reference models, written from the rules rather than from the engine.
struct ModelOptions {
    std::string pagePath, paragraphBreak, beforeHeadline, afterHeadline, afterEntry;
};
// The line feed marker is the character U+00A2 (C2 A2); outside a UTF-8
// site also the byte 0xA2 on its own.
ModelOptions ModelReadOptions(const std::string& fileBytes, bool utf8Site = false);
// Typed UTF-8 as the run encodes it in a site of `encoding`, at most
// `limit` bytes.
std::string ModelTyped(const std::string& utf8, PageEncoding encoding, std::size_t limit);
// The entry's pieces, in order.
std::vector<std::string> ModelEntry(const ModelOptions& options, const std::string& headline,
                                    const std::string& text);
