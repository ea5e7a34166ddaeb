// Where every case must run (CORVEL_REQUIRE_ALL_LAYOUTS=1, as in CI), a case
// that this machine cannot set up fails instead of being skipped, so that a
// green run has tried them all.
#pragma once

#include <cstdlib>
#include <cstring>

inline bool EveryCaseRequired() {
    const char* required = std::getenv("CORVEL_REQUIRE_ALL_LAYOUTS");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

// Skips the GoogleTest case for `why`, or fails it where every case is
// required.
#define SKIP_UNLESS_REQUIRED(why)                                  \
    do {                                                           \
        if (EveryCaseRequired()) FAIL() << (why) << " (required)"; \
        GTEST_SKIP() << (why);                                     \
    } while (0)
