// The time fields a timing edit rewrites in a container, read and written where they lie: a PES
// header's PTS and DTS (33 bits in 5 bytes, between marker bits) and the presentation times of a DVD
// navigation packet (32 bits each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace container {

inline constexpr uint64_t time_stamp_wrap = uint64_t{1} << 33;  // PTS and DTS count 90 kHz ticks modulo this

// Where a PES header's time stamps begin, as indexes into the header's bytes; -1 where it has none.
struct PesTimeStamps {
    int pts = -1;
    int dts = -1;
};
// Either form of header: ISO/IEC 13818-1's and ISO/IEC 11172-1's.
PesTimeStamps find_time_stamps(std::span<const uint8_t> header);

// The 33-bit value of the 5 bytes of a time stamp.
uint64_t read_time_stamp(const uint8_t (&bytes)[5]);
// Writes value over the 5 bytes; the 4 leading bits and the marker bits stay as they were.
void write_time_stamp(uint8_t (&bytes)[5], uint64_t value);

// A DVD navigation packet's presentation times (in 90 kHz ticks, 32 bits): where each lies from the
// packet's first byte (its start code prefix). PCI: the start, end and sequence-end time of its
// video object unit; DSI: the start time of the video object's video (its end time names no
// picture).
inline constexpr size_t nav_substream_at = 6;  // 0 PCI, 1 DSI
inline constexpr size_t pci_times_at[] = {19, 23, 27};
inline constexpr size_t dsi_times_at[] = {51};
inline constexpr size_t nav_bytes_read = 55;  // enough for every time above

}  // namespace container
