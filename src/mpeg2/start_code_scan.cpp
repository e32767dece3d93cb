// The fast search for a start code prefix 00 00 01 in a buffer: 64 bytes a round with SSE2, AVX2 or
// AVX-512 (128 bytes) where the processor has them, three bytes a step otherwise. The way is chosen once, as the
// library loads; tests and fuzzing may choose another.
#include "mpeg2/start_code_scan.h"

#include <atomic>
#include <cstdint>

#if defined(__SSE2__)
#define PULLDOWN_HAVE_SSE2 1
#include <emmintrin.h>
#endif
// AVX2 and AVX-512 are chosen at run time, so the 32-bit build (made for SSE2 processors) has them too.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PULLDOWN_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace mpeg2 {

namespace {

// The vector searches test the bytes from i on, each with the two bytes before it (i is 2 or more):
// byte k ends a prefix when it is 0x01 and bytes k-1 and k-2 are both zero. Each returns the first
// such k, or n when there is none, leaving i at the first byte it has not tested.

#if defined(PULLDOWN_HAVE_SSE2)
size_t scan_rounds_sse2(const unsigned char* p, size_t n, size_t& at) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    size_t i = at;
    for (; i + 64 <= n; i += 64) {
        __m128i m[4];
        for (int k = 0; k < 4; ++k) {
            const unsigned char* q = p + i + 16 * k;
            const __m128i before = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 1)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q - 2)));
            m[k] = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), one),
                                 _mm_cmpeq_epi8(before, zero));
        }
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m[0], m[1]), _mm_or_si128(m[2], m[3]))) == 0) continue;
        for (int k = 0; k < 4; ++k)
            if (const int bits = _mm_movemask_epi8(m[k]))
                return i + 16 * static_cast<size_t>(k) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
    at = i;
    return n;
}
#endif

#if defined(PULLDOWN_HAVE_AVX2)
__attribute__((target("avx2"))) inline __m256i ends_avx2(const unsigned char* q) {
    const __m256i before = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 1)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 2)));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), _mm256_set1_epi8(1)),
                            _mm256_cmpeq_epi8(before, _mm256_setzero_si256()));
}

__attribute__((target("avx2"))) size_t scan_rounds_avx2(const unsigned char* p, size_t n, size_t& at) {
    size_t i = at;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = ends_avx2(p + i), b = ends_avx2(p + i + 32);
        const __m256i any = _mm256_or_si256(a, b);
        if (_mm256_testz_si256(any, any)) continue;
        const uint64_t bits = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(a))} |
                              uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(b))} << 32;
        return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
    at = i;
    return n;
}

// The 64-byte compares of AVX-512 go straight into bit masks: fewer steps a round than AVX2.
__attribute__((target("avx512bw"))) inline uint64_t ends_avx512(const unsigned char* q) {
    const __m512i before = _mm512_or_si512(_mm512_loadu_si512(q - 1), _mm512_loadu_si512(q - 2));
    const __mmask64 ones = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(q), _mm512_set1_epi8(1));
    return _mm512_mask_cmpeq_epi8_mask(ones, before, _mm512_setzero_si512());
}

__attribute__((target("avx512bw"))) size_t scan_rounds_avx512(const unsigned char* p, size_t n, size_t& at) {
    size_t i = at;
    for (; i + 128 <= n; i += 128) {
        const uint64_t a = ends_avx512(p + i), b = ends_avx512(p + i + 64);
        if ((a | b) == 0) continue;
        return a ? i + static_cast<size_t>(__builtin_ctzll(a)) : i + 64 + static_cast<size_t>(__builtin_ctzll(b));
    }
    if (i + 64 <= n) {
        if (const uint64_t a = ends_avx512(p + i)) return i + static_cast<size_t>(__builtin_ctzll(a));
        i += 64;
    }
    at = i;
    return n;
}
#endif

bool available(ScanVariant variant) {
    switch (variant) {
    case ScanVariant::portable: return true;
#if defined(PULLDOWN_HAVE_SSE2)
    case ScanVariant::sse2: return true;
#endif
#if defined(PULLDOWN_HAVE_AVX2)
    case ScanVariant::avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
    case ScanVariant::avx512: __builtin_cpu_init(); return __builtin_cpu_supports("avx512bw");
#endif
    default: return false;
    }
}

ScanVariant best_variant() {
    for (ScanVariant v : {ScanVariant::avx512, ScanVariant::avx2, ScanVariant::sse2})
        if (available(v)) return v;
    return ScanVariant::portable;
}

// Chosen once, as the library loads; before that (zero) the search is the portable one.
std::atomic<ScanVariant> chosen{best_variant()};

}  // namespace

std::vector<ScanVariant> scan_variants() {
    std::vector<ScanVariant> all;
    for (ScanVariant v : {ScanVariant::portable, ScanVariant::sse2, ScanVariant::avx2, ScanVariant::avx512})
        if (available(v)) all.push_back(v);
    return all;
}

bool select_scan_variant(ScanVariant variant) {
    if (!available(variant)) return false;
    chosen.store(variant, std::memory_order_relaxed);
    return true;
}

const char* scan_variant_name(ScanVariant variant) {
    switch (variant) {
    case ScanVariant::portable: return "portable";
    case ScanVariant::sse2: return "sse2";
    case ScanVariant::avx2: return "avx2";
    case ScanVariant::avx512: return "avx512";
    }
    return "unknown";
}

size_t find_prefix_end(const unsigned char* p, size_t n, int zeros) {
    // The first two bytes may complete a prefix begun before p; from the third on, one lies in p.
    size_t i = 0;
    for (; i < 2 && i < n; ++i) {
        const bool zero1 = i == 1 ? p[0] == 0 : zeros >= 1;
        const bool zero2 = i == 1 ? zeros >= 1 : zeros >= 2;
        if (p[i] == 0x01 && zero1 && zero2) return i;
    }
    size_t found = n;
    switch (chosen.load(std::memory_order_relaxed)) {
#if defined(PULLDOWN_HAVE_AVX2)
    case ScanVariant::avx512: found = scan_rounds_avx512(p, n, i); break;
    case ScanVariant::avx2: found = scan_rounds_avx2(p, n, i); break;
#endif
#if defined(PULLDOWN_HAVE_SSE2)
    case ScanVariant::sse2: found = scan_rounds_sse2(p, n, i); break;
#endif
    default: break;
    }
    if (found < n) return found;
    while (i < n) {
        if (p[i] > 0x01) {
            i += 3;  // p[i] is neither the 01 here nor a zero of a prefix ending at i+1 or i+2
        } else if (p[i] == 0x01) {
            if (p[i - 1] == 0 && p[i - 2] == 0) return i;
            i += 3;
        } else {
            i += 1;
        }
    }
    return n;
}

}  // namespace mpeg2
