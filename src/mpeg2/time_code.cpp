/*
 * Converts time codes between the 25-bit field of a group of pictures header, text, and a count of
 * frames from 00:00:00:00. Frame arithmetic takes its picture base from the frame rate table, and
 * label_at and frames_before undo each other within one day. Drop-frame numbering skips labels,
 * not frames.
 */
#include "mpeg2/time_code.h"

#include <cstdio>

#include "mpeg2/frame_rates.h"

namespace mpeg2 {
namespace {

// Labels skipped at each minute but the tenth under drop-frame numbering: 2 at 29.97, 4 at 59.94.
uint64_t dropped_per_minute(uint64_t picture_base) { return picture_base / 15; }

}  // namespace

// Bit 12 is the marker bit, written as 1 here and ignored by unpack.
uint32_t pack(const TimeCode& t) {
    return (t.drop_frame_flag ? 1u << 24 : 0u) | (t.hours & 0x1F) << 19 | (t.minutes & 0x3F) << 13 | 1u << 12 |
           (t.seconds & 0x3F) << 6 | (t.pictures & 0x3F);
}

TimeCode unpack(uint32_t bits) {
    return {(bits >> 24 & 1) != 0, bits >> 19 & 0x1F, bits >> 13 & 0x3F, bits >> 6 & 0x3F, bits & 0x3F};
}

// True for codes 4 and 7; code 1 also has den 1001, but its base of 24 fails the test.
bool has_drop_frame(uint32_t frame_rate_code) {
    const FrameRate& r = frame_rate(frame_rate_code);
    return r.den == 1001 && r.picture_base % 30 == 0;
}

TimeCode label_at(uint64_t frames, uint32_t frame_rate_code, bool drop) {
    const uint64_t base = static_cast<uint64_t>(frame_rate(frame_rate_code).picture_base);
    // A code without a rate would otherwise divide by zero below.
    if (base == 0) return {};
    drop = drop && has_drop_frame(frame_rate_code);
    uint64_t label = frames;
    if (drop) {
        const uint64_t skipped = dropped_per_minute(base);
        const uint64_t per_ten_minutes = 600 * base - 9 * skipped;
        const uint64_t per_minute = 60 * base - skipped;
        const uint64_t tens = frames / per_ten_minutes, rest = frames % per_ten_minutes;
        label += 9 * skipped * tens;
        // The first minute of each ten skips nothing, hence the offset; the guard stops the
        // unsigned subtraction wrapping. At 29.97, frame 1800 gives 1798 / 1798 = 1, so label
        // 1802, 00:01:00;02.
        if (rest > skipped) label += skipped * ((rest - skipped) / per_minute);
    }
    const uint64_t seconds = label / base;
    // Hours wrap after 23.
    return {drop, static_cast<uint32_t>(seconds / 3600 % 24), static_cast<uint32_t>(seconds / 60 % 60),
            static_cast<uint32_t>(seconds % 60), static_cast<uint32_t>(label % base)};
}

// A skipped label is not rejected: at 29.97, 00:01:00;00 gives 1798, as 00:00:59;28 does.
uint64_t frames_before(const TimeCode& t, uint32_t frame_rate_code) {
    const uint64_t base = static_cast<uint64_t>(frame_rate(frame_rate_code).picture_base);
    const uint64_t all_minutes = uint64_t{t.hours} * 60 + t.minutes;
    uint64_t frames = (all_minutes * 60 + t.seconds) * base + t.pictures;
    if (t.drop_frame_flag && has_drop_frame(frame_rate_code))
        frames -= dropped_per_minute(base) * (all_minutes - all_minutes / 10);
    return frames;
}

std::string text(const TimeCode& t) {
    char out[32];
    std::snprintf(out, sizeof out, "%02u:%02u:%02u%c%02u", t.hours, t.minutes, t.seconds, t.drop_frame_flag ? ';' : ':',
                  t.pictures);
    return out;
}

// No rate is known here, so pictures may reach 59 and skipped labels pass.
std::optional<TimeCode> from_text(std::string_view s) {
    if (s.size() != 11 || s[2] != ':' || s[5] != ':' || (s[8] != ':' && s[8] != ';')) return std::nullopt;
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) {
        const char a = s[3 * i], b = s[3 * i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
        v[i] = static_cast<uint32_t>((a - '0') * 10 + (b - '0'));
    }
    if (v[0] > 23 || v[1] > 59 || v[2] > 59 || v[3] > 59) return std::nullopt;
    return TimeCode{s[8] == ';', v[0], v[1], v[2], v[3]};
}

// Ignores the flag in t.
bool skipped_label(const TimeCode& t, uint32_t frame_rate_code) {
    return has_drop_frame(frame_rate_code) && t.seconds == 0 && t.minutes % 10 != 0 &&
           t.pictures < dropped_per_minute(static_cast<uint64_t>(frame_rate(frame_rate_code).picture_base));
}

}  // namespace mpeg2
