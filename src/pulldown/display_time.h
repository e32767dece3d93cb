// The display time of what a stream shows, and the time codes that label it.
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

// Whether drop-frame numbering exists at a frame_rate_code (29.97 and 59.94).
bool has_drop_frame(uint32_t frame_rate_code);

// The 25-bit time code that labels a picture shown after `frames` whole frames at the rate of
// frame_rate_code: hours (wrapping after 24), minutes, the marker bit, seconds and pictures at the
// rate's whole picture base. With drop, at 29.97 and 59.94 only, the labels skip 00 and 01 (00 to 03
// at 59.94) at each minute not divisible by ten and the drop_frame_flag is set.
uint32_t time_code_value(uint64_t frames, uint32_t frame_rate_code, bool drop);

}  // namespace pulldown
