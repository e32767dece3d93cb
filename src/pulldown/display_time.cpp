#include "pulldown/display_time.h"

namespace pulldown {
namespace {

struct Rate {
    uint64_t numerator, denominator;  // frames per second, exactly
    uint64_t base;                    // pictures counted per second in a time code
};

// frame_rate_code 1 to 8; 0 and 9 to 15 have no rate.
constexpr Rate rates[] = {{0, 1, 0},        {24000, 1001, 24}, {24, 1, 24}, {25, 1, 25}, {30000, 1001, 30},
                          {30, 1, 30},      {50, 1, 50},       {60000, 1001, 60}, {60, 1, 60}};

const Rate* rate_of(uint32_t code) { return code >= 1 && code <= 8 ? &rates[code] : nullptr; }

}  // namespace

uint64_t field_ticks(uint32_t code) {
    const Rate* r = rate_of(code);
    return r ? ticks_per_second * r->denominator / (2 * r->numerator) : 0;
}

uint32_t fields_shown(bool progressive_sequence, uint32_t picture_structure, uint32_t top_field_first,
                      uint32_t repeat_first_field) {
    constexpr uint32_t frame = 3;
    if (picture_structure != frame) return 1;
    if (progressive_sequence) return repeat_first_field ? (top_field_first ? 6 : 4) : 2;
    return 2 + repeat_first_field;
}

uint64_t frames_in(uint64_t ticks, uint32_t code) {
    const Rate* r = rate_of(code);
    return r ? ticks * r->numerator / (ticks_per_second * r->denominator) : 0;
}

bool has_drop_frame(uint32_t code) { return code == 4 || code == 7; }

uint32_t time_code_value(uint64_t frames, uint32_t code, bool drop) {
    const Rate* r = rate_of(code);
    if (!r) return 1u << 12;  // no rate: only the marker bit
    drop = drop && has_drop_frame(code);
    uint64_t label = frames;
    if (drop) {
        // Two labels (four at 59.94) are skipped at every minute but the tenth.
        const uint64_t skipped = r->base / 15;
        const uint64_t per_ten_minutes = 600 * r->base - 9 * skipped;
        const uint64_t per_minute = 60 * r->base - skipped;
        const uint64_t tens = frames / per_ten_minutes, rest = frames % per_ten_minutes;
        label += 9 * skipped * tens;
        if (rest > skipped) label += skipped * ((rest - skipped) / per_minute);
    }
    const uint64_t pictures = label % r->base;
    const uint64_t total_seconds = label / r->base;
    const uint64_t seconds = total_seconds % 60, minutes = total_seconds / 60 % 60, hours = total_seconds / 3600 % 24;
    return static_cast<uint32_t>((drop ? 1u << 24 : 0u) | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 |
                                 pictures);
}

}  // namespace pulldown
