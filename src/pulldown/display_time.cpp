/*
 * Converts frame rates to field ticks, and ticks to whole frames, in integers only.
 */
#include "pulldown/display_time.h"

#include "mpeg2/frame_rates.h"

namespace pulldown {

uint64_t field_ticks(uint32_t code) {
    const mpeg2::FrameRate& r = mpeg2::frame_rate(code);
    // Two fields a frame: a rate of 25/1 gives 4800.
    return r.num ? ticks_per_second * static_cast<uint64_t>(r.den) / (2 * static_cast<uint64_t>(r.num)) : 0;
}

uint64_t frames_in(uint64_t ticks, uint32_t code) {
    const mpeg2::FrameRate& r = mpeg2::frame_rate(code);
    // Divides last, rounding down once: at 25/1, 9599 ticks give 0.
    return r.num ? ticks * static_cast<uint64_t>(r.num) / (ticks_per_second * static_cast<uint64_t>(r.den)) : 0;
}

}  // namespace pulldown
