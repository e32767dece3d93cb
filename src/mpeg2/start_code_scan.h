// The start-code search over a buffer: behind the bit cursor's next_start_code and skip_user_data,
// and the elementary-stream duration count.
#pragma once

#include <cstddef>
#include <vector>

namespace mpeg2 {

// First index i in p[0..n) where p[i] is the 0x01 of a 00 00 01, with zeros (0 to 2) zero bytes
// just before p counting as the start of a prefix; n when there is none.
size_t find_prefix_end(const unsigned char* p, size_t n, int zeros);

// How find_prefix_end searches: three bytes a step, or 64 bytes a round with SSE2, AVX2 or AVX-512.
enum class ScanVariant { portable, sse2, avx2, avx512 };
// Those this build and processor can run, the portable one first; the last is the default.
std::vector<ScanVariant> scan_variants();
// Makes find_prefix_end search this way from now on, for tests and fuzzing; false when this build
// or processor cannot. Not to be called while another thread searches.
bool select_scan_variant(ScanVariant variant);
const char* scan_variant_name(ScanVariant variant);

}  // namespace mpeg2
