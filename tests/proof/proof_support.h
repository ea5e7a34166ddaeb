// Support for the proof tests: the update driver, which runs one update as
// a process of its own (also under strace or as another user), and the
// text-file rules for the expected bytes.
#pragma once

#include <string>

#include "tests/support/process.h"
#include "tests/support/site_files.h"

// The update driver built with the tests.
const std::string& DriverPath();

// The text-file layer's rules, for the expected output: input ends at
// Ctrl-Z, CR LF reads as LF, and every LF is written as CR LF.
std::string TextRoundTrip(const std::string& bytes);
