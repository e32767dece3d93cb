// frame_rate_code (table 6-4): the exact rate of each code, the picture base its time codes count in,
// and the label people know it by.
#pragma once

#include <cstdint>

namespace mpeg2 {

struct FrameRate {
    uint32_t code = 0;
    int64_t num = 0, den = 1;  // frames per second, exactly; 0 for the forbidden and reserved codes
    int picture_base = 0;      // pictures per second of a time code; 0 where the code has no rate
    double nominal = 0;        // the rate as it is written: 23.976, 29.97, ...
    const char* label = "";    // "23.976", "29.97", ...; "" for the forbidden and reserved codes
    double value() const { return num ? static_cast<double>(num) / static_cast<double>(den) : 0; }
};

inline constexpr FrameRate frame_rates[] = {
    {0, 0, 1, 0, 0, ""},
    {1, 24000, 1001, 24, 23.976, "23.976"},
    {2, 24, 1, 24, 24, "24"},
    {3, 25, 1, 25, 25, "25"},
    {4, 30000, 1001, 30, 29.97, "29.97"},
    {5, 30, 1, 30, 30, "30"},
    {6, 50, 1, 50, 50, "50"},
    {7, 60000, 1001, 60, 59.94, "59.94"},
    {8, 60, 1, 60, 60, "60"},
};

// The entry of a code; the forbidden code's (no rate) for 0 and 9 to 15.
constexpr const FrameRate& frame_rate(uint32_t code) {
    return code < sizeof frame_rates / sizeof frame_rates[0] ? frame_rates[code] : frame_rates[0];
}

}  // namespace mpeg2
