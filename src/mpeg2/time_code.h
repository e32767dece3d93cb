// The time code of a group of pictures header (ISO/IEC 13818-2, 6.3.8, and IEC 60461's labels): its
// 25 bits, the label they hold, and the frames a label stands for at a frame rate, counted in the
// rate's whole picture base (24 at 23.976, 30 at 29.97, 60 at 59.94), with drop-frame numbering at
// 29.97 and 59.94. The one place that knows the bit layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mpeg2 {

struct TimeCode {
    bool drop_frame_flag = false;
    uint32_t hours = 0, minutes = 0, seconds = 0, pictures = 0;
    bool operator==(const TimeCode&) const = default;
};

// The 25 bits, in stream order: drop_frame_flag, hours (5), minutes (6), marker_bit, seconds (6),
// pictures (6). pack sets the marker bit; unpack ignores it.
uint32_t pack(const TimeCode& t);
TimeCode unpack(uint32_t bits);

// Whether drop-frame numbering exists at a frame_rate_code (29.97 and 59.94).
bool has_drop_frame(uint32_t frame_rate_code);

// The label of the picture shown after `frames` whole frames at the rate of frame_rate_code; hours
// wrap after 24. With drop, at 29.97 and 59.94 only, the labels skip 00 and 01 (00 to 03 at 59.94)
// at each minute not divisible by ten and drop_frame_flag is set. A code without a rate: all zero.
TimeCode label_at(uint64_t frames, uint32_t frame_rate_code, bool drop);

// The frames shown before a label at a rate: label_at counted back (its drop-frame numbering only
// where the label says so and the rate has it).
uint64_t frames_before(const TimeCode& t, uint32_t frame_rate_code);

// "hh:mm:ss:pp", with ';' before the pictures when drop_frame_flag is set.
std::string text(const TimeCode& t);
// The same text read back (two digits each; ';' before the pictures sets drop_frame_flag);
// std::nullopt for any other text or a field past its range (hours 23, minutes, seconds and
// pictures 59).
std::optional<TimeCode> from_text(std::string_view text);
// Whether drop-frame numbering skips the label at a rate with drop frame (hh:m1:00;00 and ;01).
bool skipped_label(const TimeCode& t, uint32_t frame_rate_code);

}  // namespace mpeg2
