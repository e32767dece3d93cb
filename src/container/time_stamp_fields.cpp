#include "container/time_stamp_fields.h"

#include <optional>

#include "mpeg2/bit_reader.h"

namespace container {
namespace {

// The 5 bytes of one time stamp as a reader the field primitive can also write through.
struct StampBits {
    uint8_t (&bytes)[5];
    size_t bit = 0;
};

uint32_t peek_bits(const StampBits& r, int n) {
    return mpeg2::peek_bits(mpeg2::BitReader{{r.bytes, 5}, r.bit}, n);
}
uint32_t read_bits(StampBits& r, int n) {
    const uint32_t v = peek_bits(r, n);
    r.bit += static_cast<size_t>(n);
    return v;
}
uint32_t replace_bits(StampBits& r, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) {
        const size_t at = r.bit + static_cast<size_t>(i);
        const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if (v >> (n - 1 - i) & 1u)
            r.bytes[at / 8] |= mask;
        else
            r.bytes[at / 8] &= static_cast<uint8_t>(~mask);
    }
    return read_bits(r, n);
}

// A field of the systems layer (ISO/IEC 13818-1), read, or written over when a value is given. The
// video syntax's field primitive knows only the video's field names.
template <class Reader>
uint32_t field(Reader& r, int n, const char* /*name*/) {
    return read_bits(r, n);
}
template <class Reader>
uint32_t field(Reader& r, int n, const char* /*name*/, std::optional<uint32_t> value) {
    return value ? replace_bits(r, n, *value) : read_bits(r, n);
}

std::optional<uint32_t> part_of(std::optional<uint64_t> value, int shift, int bits) {
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value >> shift & ((uint64_t{1} << bits) - 1));
}

// The time stamp's syntax, read or, with a value, written.
uint64_t time_stamp(uint8_t (&bytes)[5], std::optional<uint64_t> value) {
    StampBits c{bytes};
    field(c, 4, "'0010' or '0011' or '0001'");
    const uint64_t high = field(c, 3, "time_stamp[32..30]", part_of(value, 30, 3));
    field(c, 1, "marker_bit");
    const uint64_t middle = field(c, 15, "time_stamp[29..15]", part_of(value, 15, 15));
    field(c, 1, "marker_bit");
    const uint64_t low = field(c, 15, "time_stamp[14..0]", part_of(value, 0, 15));
    field(c, 1, "marker_bit");
    return high << 30 | middle << 15 | low;
}

}  // namespace

PesTimeStamps find_time_stamps(std::span<const uint8_t> header) {
    PesTimeStamps at;
    mpeg2::BitReader r{header, 6 * 8};  // after the start code prefix, stream id and packet length
    if (header.size() < 9) return at;
    if (mpeg2::peek_bits(r, 2) == 0b10) {  // ISO/IEC 13818-1
        field(r, 2, "'10'");
        field(r, 6, "scrambling_priority_alignment_copyright_original");
        const uint32_t flags = field(r, 2, "PTS_DTS_flags");
        field(r, 6, "other_flags");
        const uint32_t length = field(r, 8, "PES_header_data_length");
        if (9 + length > header.size()) return at;
        if (flags & 2 && length >= 5) at.pts = 9;
        if (flags == 3 && length >= 10) at.dts = 14;
        return at;
    }
    // ISO/IEC 11172-1: stuffing, the buffer size, then the time stamps.
    for (int i = 0; i < 16 && mpeg2::peek_bits(r, 8) == 0xFF; ++i) field(r, 8, "stuffing_byte");
    if (mpeg2::peek_bits(r, 2) == 0b01) field(r, 16, "STD_buffer_scale_and_size");
    const int first = static_cast<int>(r.bit / 8);
    const uint32_t kind = mpeg2::peek_bits(r, 4);
    if (kind == 0b0010 && static_cast<size_t>(first) + 5 <= header.size()) at.pts = first;
    if (kind == 0b0011 && static_cast<size_t>(first) + 10 <= header.size()) {
        at.pts = first;
        at.dts = first + 5;
    }
    return at;
}

uint64_t read_time_stamp(const uint8_t (&bytes)[5]) {
    uint8_t copy[5] = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
    return time_stamp(copy, std::nullopt);
}

void write_time_stamp(uint8_t (&bytes)[5], uint64_t value) { time_stamp(bytes, value % time_stamp_wrap); }

}  // namespace container
