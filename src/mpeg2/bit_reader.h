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
    uint32_t value = 0;
    for (size_t i = r.bit; i < r.bit + static_cast<size_t>(n); ++i) {
        const size_t byte = i / 8;
        value = value * 2 + (byte < r.bytes.size() ? (r.bytes[byte] >> (7 - i % 8)) & 1u : 0u);
    }
    return value;
}

inline uint32_t read_bits(BitReader& r, int n) {
    const uint32_t value = peek_bits(r, n);
    r.bit += static_cast<size_t>(n);
    return value;
}

}  // namespace mpeg2
