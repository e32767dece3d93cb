// A plain bit reader over bytes in memory, for the field primitive: most significant bit first,
// zeros past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mpeg2 {

struct BitReader {
    std::span<const unsigned char> bytes;
    size_t bit = 0;  // bits read
};

inline uint32_t peek_bits(const BitReader& r, int n) {
    // The five bytes that hold any n <= 32 bits from any bit of the first.
    const size_t first = r.bit / 8;
    uint64_t window = 0;
    for (size_t i = first; i < first + 5; ++i) window = window << 8 | (i < r.bytes.size() ? r.bytes[i] : 0u);
    const int shift = 40 - static_cast<int>(r.bit % 8) - n;
    return static_cast<uint32_t>(window >> shift & ((uint64_t{1} << n) - 1));
}

inline uint32_t read_bits(BitReader& r, int n) {
    const uint32_t value = peek_bits(r, n);
    r.bit += static_cast<size_t>(n);
    return value;
}

}  // namespace mpeg2
