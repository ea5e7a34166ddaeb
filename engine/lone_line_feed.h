// Finds the first LF that no CR comes right before: the one byte of a
// history block that reading then writing it would change, or the first
// stop byte (the reader's end mark, Ctrl-Z), where the data ends: one pass
// finds both. Scans whole blocks at memory speed and knows nothing of files
// or lines.
#pragma once

#include <cstddef>

// How a scan is done. The fastest the processor has is used; the others
// stay reachable so that tests hold each to the portable one.
enum class ScanKind { Portable, Sse2, Avx2 };

// The index of the first byte among the `length` at `bytes` that is `stop`
// or an LF whose byte before is no CR, or `length` when there is none.
// `afterCr` tells whether the byte before `bytes` is a CR; the first byte of
// a file follows none.
std::size_t FirstLoneLineFeed(const unsigned char* bytes, std::size_t length, bool afterCr,
                              unsigned char stop);

// The same with a given kind; a kind the processor or the build lacks
// falls back to the next simpler one. SupportedScan() tells the best.
std::size_t FirstLoneLineFeed(ScanKind kind, const unsigned char* bytes, std::size_t length,
                              bool afterCr, unsigned char stop);
ScanKind SupportedScan();
