// The display time of what a stream shows, which time codes label (mpeg2/time_code.h).
//
// Time is counted in ticks of 1/240000 s: a field of every standard frame rate lasts a whole number
// of them (1001/48000 s at 23.976 is 5005 ticks), so the count is exact over any length of stream
// and the same on every platform.
#pragma once

#include <cstdint>

namespace pulldown {

inline constexpr uint64_t ticks_per_second = 240000;

// The ticks one displayed field lasts at a frame_rate_code; 0 for a code without a rate.
uint64_t field_ticks(uint32_t frame_rate_code);

// Whole frames of a frame_rate_code's rate that fit in a display time.
uint64_t frames_in(uint64_t ticks, uint32_t frame_rate_code);

}  // namespace pulldown
