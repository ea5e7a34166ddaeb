#include "engine/lone_line_feed.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 is chosen at run time, where the compiler can build a function for it.
// Not on Windows: its 64-bit ABI aligns the stack to 16 bytes only, and GCC
// spills 32-byte vectors with aligned moves.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(_WIN32) && \
    (defined(__x86_64__) || defined(__i386__))
#define CORVEL_SCAN_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Finishes a scan from `i` (at least 1) byte by byte.
std::size_t ScanFrom(const unsigned char* p, std::size_t i, std::size_t length,
                     unsigned char stop) {
    for (; i < length; ++i) {
        if (p[i] == stop || (p[i] == '\n' && p[i - 1] != '\r')) return i;
    }
    return length;
}

#if defined(__SSE2__)
// The lone LFs and stop bytes among the 16 bytes at `q`: each byte is
// compared with the byte before it by a second load one byte back, so no
// mask crosses lanes.
inline __m128i StopsIn16(const unsigned char* q, __m128i stop) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
    return _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                        _mm_cmpeq_epi8(bytes, stop));
}

std::size_t ScanSse2(const unsigned char* p, std::size_t length, unsigned char stopByte) {
    const __m128i stop = _mm_set1_epi8(static_cast<char>(stopByte));
    std::size_t i = 1;
    for (; i + 64 <= length; i += 64) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(StopsIn16(p + i, stop), StopsIn16(p + i + 16, stop)),
                         _mm_or_si128(StopsIn16(p + i + 32, stop), StopsIn16(p + i + 48, stop)));
        if (_mm_movemask_epi8(any) == 0) continue;
        // The place itself from the lanes, not a second scan: what a lane
        // flags is the answer.
        for (std::size_t lane = i;; lane += 16) {
            const unsigned found =
                static_cast<unsigned>(_mm_movemask_epi8(StopsIn16(p + lane, stop)));
            if (found != 0) return lane + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return ScanFrom(p, i, length, stopByte);
}
#endif

#if defined(CORVEL_SCAN_AVX2)
__attribute__((target("avx2"))) inline __m256i StopsIn32(const unsigned char* q, __m256i stop) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
    return _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')),
                                               _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))),
                           _mm256_cmpeq_epi8(bytes, stop));
}

__attribute__((target("avx2"))) std::size_t ScanAvx2(const unsigned char* p, std::size_t length,
                                                     unsigned char stopByte) {
    const __m256i stop = _mm256_set1_epi8(static_cast<char>(stopByte));
    std::size_t i = 1;
    for (; i + 64 <= length; i += 64) {
        const __m256i any = _mm256_or_si256(StopsIn32(p + i, stop), StopsIn32(p + i + 32, stop));
        if (_mm256_testz_si256(any, any)) continue;
        for (std::size_t lane = i;; lane += 32) {
            const unsigned found =
                static_cast<unsigned>(_mm256_movemask_epi8(StopsIn32(p + lane, stop)));
            if (found != 0) return lane + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return ScanFrom(p, i, length, stopByte);
}
#endif

ScanKind Best() {
#if defined(CORVEL_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) return ScanKind::Avx2;
#endif
#if defined(__SSE2__)
    return ScanKind::Sse2;
#else
    return ScanKind::Portable;
#endif
}

}  // namespace

ScanKind SupportedScan() {
    static const ScanKind best = Best();
    return best;
}

std::size_t FirstLoneLineFeed(ScanKind kind, const unsigned char* bytes, std::size_t length,
                              bool afterCr, unsigned char stop) {
    if (length == 0) return 0;
    // The first byte is the one whose byte before lies outside the block.
    if (bytes[0] == stop || (bytes[0] == '\n' && !afterCr)) return 0;
    if (kind > SupportedScan()) kind = SupportedScan();
    switch (kind) {
#if defined(CORVEL_SCAN_AVX2)
        case ScanKind::Avx2:
            return ScanAvx2(bytes, length, stop);
#endif
#if defined(__SSE2__)
        case ScanKind::Sse2:
            return ScanSse2(bytes, length, stop);
#endif
        default:
            return ScanFrom(bytes, 1, length, stop);
    }
}

std::size_t FirstLoneLineFeed(const unsigned char* bytes, std::size_t length, bool afterCr,
                              unsigned char stop) {
    return FirstLoneLineFeed(SupportedScan(), bytes, length, afterCr, stop);
}
