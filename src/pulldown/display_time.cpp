/*
 * Converts between field ticks, whole frames and packed time codes in integer arithmetic, taking
 * rates from the mpeg2 table. A code without a rate gives zero, or a bare marker bit.
 */
#include "pulldown/display_time.h"

#include "mpeg2/frame_rates.h"

namespace pulldown {

uint64_t field_ticks(uint32_t code) {
    const mpeg2::FrameRate& r = mpeg2::frame_rate(code);
    return r.num ? ticks_per_second * static_cast<uint64_t>(r.den) / (2 * static_cast<uint64_t>(r.num)) : 0;
}

uint64_t frames_in(uint64_t ticks, uint32_t code) {
    const mpeg2::FrameRate& r = mpeg2::frame_rate(code);
    return r.num ? ticks * static_cast<uint64_t>(r.num) / (ticks_per_second * static_cast<uint64_t>(r.den)) : 0;
}

bool has_drop_frame(uint32_t code) { return code == 4 || code == 7; }

uint32_t time_code_value(uint64_t frames, uint32_t code, bool drop) {
    const uint64_t base = static_cast<uint64_t>(mpeg2::frame_rate(code).picture_base);
    if (base == 0) return 1u << 12;  // no rate: only the marker bit
    drop = drop && has_drop_frame(code);
    uint64_t label = frames;
    if (drop) {
        // Two labels (four at 59.94) are skipped at every minute but the tenth.
        const uint64_t skipped = base / 15;
        // At base 30, skipped is 2: ten minutes hold 17982 frames, a shortened minute 1798.
        const uint64_t per_ten_minutes = 600 * base - 9 * skipped;
        const uint64_t per_minute = 60 * base - skipped;
        const uint64_t tens = frames / per_ten_minutes, rest = frames % per_ten_minutes;
        label += 9 * skipped * tens;
        // The first minute of each ten keeps all its labels, hence the subtraction: frame 1799
        // stays 1799 (0:59, picture 29), while 1800 becomes 1802 (1:00, picture 2). The test keeps
        // the unsigned difference from wrapping.
        if (rest > skipped) label += skipped * ((rest - skipped) / per_minute);
    }
    const uint64_t pictures = label % base;
    const uint64_t total_seconds = label / base;
    const uint64_t seconds = total_seconds % 60, minutes = total_seconds / 60 % 60, hours = total_seconds / 3600 % 24;
    return static_cast<uint32_t>((drop ? 1u << 24 : 0u) | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 |
                                 pictures);
}

}  // namespace pulldown
