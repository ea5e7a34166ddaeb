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
// One instruction set's vector operations. Vectors go by reference: one
// wider than the default target's may not pass by value.
struct Sse2 {
    using Vector = __m128i;
    static constexpr std::size_t kWidth = 16;
    static void Broadcast(unsigned char byte, Vector& out) {
        out = _mm_set1_epi8(static_cast<char>(byte));
    }
    // The lone LFs and stop bytes among the bytes at `q`: each byte is
    // compared with the byte before it by a second load one byte back, so
    // no mask crosses lanes.
    static void StopsIn(const unsigned char* q, const Vector& stop, Vector& out) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1));
        out = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('\r')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                           _mm_cmpeq_epi8(bytes, stop));
    }
    static void Or(Vector& to, const Vector& v) { to = _mm_or_si128(to, v); }
    static bool None(const Vector& v) { return _mm_movemask_epi8(v) == 0; }
    static unsigned Mask(const Vector& v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
};

// The scan over either instruction set, 64 bytes a round; the first byte is
// the caller's. Each caller flattens it: an AVX2 operation inlines only
// into a function built for AVX2, and a call per vector would cost the speed.
template <class Set>
std::size_t ScanVectors(const unsigned char* p, std::size_t length, unsigned char stopByte) {
    constexpr std::size_t kWidth = Set::kWidth;
    static_assert(64 % kWidth == 0);
    typename Set::Vector stop, any, next;
    Set::Broadcast(stopByte, stop);
    std::size_t i = 1;
    for (; i + 64 <= length; i += 64) {
        Set::StopsIn(p + i, stop, any);
#pragma GCC unroll 4
        for (std::size_t lane = kWidth; lane < 64; lane += kWidth) {
            Set::StopsIn(p + i + lane, stop, next);
            Set::Or(any, next);
        }
        if (Set::None(any)) continue;
        // The place itself from the lanes, not a second scan: what a lane
        // flags is the answer.
        for (std::size_t lane = i;; lane += kWidth) {
            Set::StopsIn(p + lane, stop, next);
            const unsigned found = Set::Mask(next);
            if (found != 0) return lane + static_cast<std::size_t>(std::countr_zero(found));
        }
    }
    return ScanFrom(p, i, length, stopByte);
}

__attribute__((flatten)) std::size_t ScanSse2(const unsigned char* p, std::size_t length,
                                              unsigned char stop) {
    return ScanVectors<Sse2>(p, length, stop);
}
#endif

#if defined(CORVEL_SCAN_AVX2)
#define CORVEL_AVX2 __attribute__((target("avx2")))
struct Avx2 {
    using Vector = __m256i;
    static constexpr std::size_t kWidth = 32;
    CORVEL_AVX2 static void Broadcast(unsigned char byte, Vector& out) {
        out = _mm256_set1_epi8(static_cast<char>(byte));
    }
    CORVEL_AVX2 static void StopsIn(const unsigned char* q, const Vector& stop, Vector& out) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1));
        out = _mm256_or_si256(_mm256_andnot_si256(_mm256_cmpeq_epi8(before, _mm256_set1_epi8('\r')),
                                                  _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))),
                              _mm256_cmpeq_epi8(bytes, stop));
    }
    CORVEL_AVX2 static void Or(Vector& to, const Vector& v) { to = _mm256_or_si256(to, v); }
    CORVEL_AVX2 static bool None(const Vector& v) { return _mm256_testz_si256(v, v) != 0; }
    CORVEL_AVX2 static unsigned Mask(const Vector& v) {
        return static_cast<unsigned>(_mm256_movemask_epi8(v));
    }
};

CORVEL_AVX2 __attribute__((flatten)) std::size_t ScanAvx2(const unsigned char* p,
                                                          std::size_t length, unsigned char stop) {
    return ScanVectors<Avx2>(p, length, stop);
}
#undef CORVEL_AVX2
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
