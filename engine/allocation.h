// The engine's heap blocks, taken through one seam so that every allocation
// can be made to fail on purpose. Nothing else in the engine allocates.
#pragma once

#include <cstddef>

// Gives a block of `size` bytes, or nullptr when there is no memory (or a
// test has asked for this allocation to fail).
void* EngineAllocate(std::size_t size) noexcept;
void EngineRelease(void* block) noexcept;

// Test control: counts allocations from 1 and fails number `n` (once, or
// that one and every later one). `n` = 0 turns failures off.
enum class AllocationFault { Off, Once, FromThenOn };
void SetAllocationFault(long n, AllocationFault mode) noexcept;
long AllocationCount() noexcept;  // allocations asked for since the last SetAllocationFault
