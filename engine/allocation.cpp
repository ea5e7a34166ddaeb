/*
 * Counts each request and checks it against the armed fault before malloc sees it.
 */
#include "engine/allocation.h"

#include <cstdlib>

namespace {
long g_count = 0;
long g_failAt = 0;
AllocationFault g_mode = AllocationFault::Off;
}  // namespace

void* EngineAllocate(std::size_t size) noexcept {
    ++g_count;
    // A refused request stays counted: with n = 2, a retry is number 3 and succeeds.
    if (g_mode == AllocationFault::Once && g_count == g_failAt) return nullptr;
    if (g_mode == AllocationFault::FromThenOn && g_count >= g_failAt) return nullptr;
    // malloc(0) may give nullptr, which would read as failure.
    return std::malloc(size == 0 ? 1 : size);
}

void EngineRelease(void* block) noexcept {
    std::free(block);
}

void SetAllocationFault(long n, AllocationFault mode) noexcept {
    g_count = 0;
    g_failAt = n;
    // A negative n disarms too.
    g_mode = n > 0 ? mode : AllocationFault::Off;
}

long AllocationCount() noexcept {
    return g_count;
}
