// The fast search for a start code prefix 00 00 01 in a buffer: 64 bytes a round with SSE2 or AVX2
// where the processor has them, three bytes a step otherwise. The way is chosen once, as the
// library loads; tests and fuzzing may choose another.
#include "mpeg2/start_code_scan.h"

#include <atomic>
#include <cstdint>

#if defined(__SSE2__)
#define PULLDOWN_HAVE_SSE2 1
#include <emmintrin.h>
#endif
// AVX2 is chosen at run time, so the 32-bit build (made for SSE2 processors) has it too.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PULLDOWN_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace mpeg2 {

namespace {

// Where a prefix ends in p[i..i+64), given the masks of zero bytes (z) and 0x01 bytes (o) there and
// the zero flags of the two bytes before; 64 when none. Updates the flags for the next round.
inline unsigned prefix_in_round(uint64_t z, uint64_t o, uint64_t& before1, uint64_t& before2) {
    const uint64_t match = o & ((z << 1) | before1) & ((z << 2) | before2);
    before1 = z >> 63;
    before2 = z >> 62;
    return match ? static_cast<unsigned>(__builtin_ctzll(match)) : 64;
}

#if defined(PULLDOWN_HAVE_SSE2)
size_t scan_rounds_sse2(const unsigned char* p, size_t n, size_t& i, uint64_t& before1, uint64_t& before2) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 64 <= n; i += 64) {
        uint64_t z = 0, o = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
            z |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))} << (16 * k);
            o |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one)))} << (16 * k);
        }
        const unsigned at = prefix_in_round(z, o, before1, before2);
        if (at < 64) return i + at;
    }
    return n;
}
#endif

#if defined(PULLDOWN_HAVE_AVX2)
__attribute__((target("avx2"))) size_t scan_rounds_avx2(const unsigned char* p, size_t n, size_t& i,
                                                         uint64_t& before1, uint64_t& before2) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const uint64_t z = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)))} |
                           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)))} << 32;
        const uint64_t o = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, one)))} |
                           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, one)))} << 32;
        const unsigned at = prefix_in_round(z, o, before1, before2);
        if (at < 64) return i + at;
    }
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
#endif
    default: return false;
    }
}

ScanVariant best_variant() {
    for (ScanVariant v : {ScanVariant::avx2, ScanVariant::sse2})
        if (available(v)) return v;
    return ScanVariant::portable;
}

// Chosen once, as the library loads; before that (zero) the search is the portable one.
std::atomic<ScanVariant> chosen{best_variant()};

}  // namespace

std::vector<ScanVariant> scan_variants() {
    std::vector<ScanVariant> all;
    for (ScanVariant v : {ScanVariant::portable, ScanVariant::sse2, ScanVariant::avx2})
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
    }
    return "unknown";
}

size_t find_prefix_end(const unsigned char* p, size_t n, int zeros) {
    size_t i = 0;
    // The zero flags of bytes i-1 (bit 0 of before1) and i-2, i-1 (bits 0, 1 of before2).
    uint64_t before1 = zeros >= 1 ? 1 : 0;
    uint64_t before2 = (zeros >= 2 ? 1 : 0) | (before1 << 1);
    size_t found = n;
    switch (chosen.load(std::memory_order_relaxed)) {
#if defined(PULLDOWN_HAVE_AVX2)
    case ScanVariant::avx2: found = scan_rounds_avx2(p, n, i, before1, before2); break;
#endif
#if defined(PULLDOWN_HAVE_SSE2)
    case ScanVariant::sse2: found = scan_rounds_sse2(p, n, i, before1, before2); break;
#endif
    default: break;
    }
    if (found < n) return found;
    // The first two bytes may complete a prefix begun before p.
    for (; i < 2 && i < n; ++i) {
        const bool zero1 = i == 1 ? p[0] == 0 : zeros >= 1;
        const bool zero2 = i == 1 ? zeros >= 1 : zeros >= 2;
        if (p[i] == 0x01 && zero1 && zero2) return i;
    }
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
