/*
 * Predicts, from a job's settings and the parsed pictures and groups of a stream, what the
 * rewritten stream must carry, without calling the editor. Flags start from the picture's own
 * values and are overridden setting by setting, while time codes come from stepping a clock
 * forward from group to group. No function here keeps state between calls, so they can be used in
 * any order.
 */
#include "rules.h"

#include <stdexcept>

namespace e2e {

void PrintTo(const Flags& f, std::ostream* os) {
    *os << "tff " << f.tff << " rff " << f.rff << " chroma_420_type " << f.chroma_420_type << " progressive_frame "
        << f.progressive_frame;
}

Flags flags_of(const Picture& p) {
    return {p.top_field_first, p.repeat_first_field, p.chroma_420_type, p.progressive_frame};
}

Flags expected_flags(const Settings& s, const Picture& p) {
    // Display index 5 gives phase 2: top first with a repeated field, or bottom first with a
    // repeated field when field_order is 2.
    int phase = static_cast<int>(p.display_index % 4) + 1;
    // Top first: tff 1 1 0 0; bottom first (field order 2): 0 0 1 1; rff 0 1 0 1 either way.
    bool pattern_tff = s.field_order == 2 ? phase >= 3 : phase <= 2, pattern_rff = phase == 2 || phase == 4;
    Flags f = flags_of(p);
    // Pull-down outranks a forced field order, because the order then only chooses which pattern
    // is used. With neither, the picture keeps its own flag.
    if (s.pulldown == 1)
        f.tff = pattern_tff;
    else if (s.field_order == 1 || s.field_order == 2)
        f.tff = s.field_order == 1;
    if (s.pulldown == 1)
        f.rff = pattern_rff;
    else if (s.remove_pulldown == 1)
        f.rff = false;
    if (s.progressive_frame == 1 || s.progressive_frame == 2)
        f.chroma_420_type = f.progressive_frame = s.progressive_frame == 1;
    else if (s.pulldown == 1)
        f.chroma_420_type = f.progressive_frame = pattern_rff;
    return f;
}

bool expected_progressive_sequence(const Settings& s, bool own) {
    return s.progressive_sequence == 1 ? true : s.progressive_sequence == 2 ? false : own;
}

unsigned frame_rate_code(const std::string& rate) {
    static const char* const rates[] = {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
    // Codes start at 1 and the array at 0. The text must match exactly, so "24.0" gives 0.
    for (unsigned code = 1; code <= 8; ++code)
        if (rate == rates[code - 1]) return code;
    return 0;
}

uint32_t time_code_base(unsigned code) {
    static const uint32_t bases[] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
    return code <= 8 ? bases[code] : 0;
}

namespace {

// A time code clock: one label a frame, the drop-frame labels skipped at each minute but the tenth.
struct Clock {
    uint32_t base, skipped;
    uint32_t hours = 0, minutes = 0, seconds = 0, pictures = 0;
    // With base 30 and 2 labels skipped, 00:00:59:29 is followed by 00:01:00:02, but 00:09:59:29
    // by 00:10:00:00.
    void tick() {
        if (++pictures < base) return;
        pictures = 0;
        if (++seconds < 60) return;
        seconds = 0;
        if (++minutes == 60) {
            minutes = 0;
            hours = (hours + 1) % 24;
        }
        if (minutes % 10 != 0) pictures = skipped;
    }
    uint32_t value(bool drop) const {
        return (drop ? 1u << 24 : 0u) | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 | pictures;
    }
};

}  // namespace

std::vector<uint32_t> expected_time_codes(const Stream& out, bool drop, const Stream& kept) {
    std::vector<uint32_t> codes;
    uint64_t frames_counted = 0;
    unsigned clock_code = 0;
    Clock clock{0, 0};
    for (size_t i = 0; i < out.gops.size(); ++i) {
        const Gop& g = out.gops[i];
        const uint32_t base = time_code_base(g.frame_rate_code);
        if (base == 0) {
            codes.push_back(kept.gops[i].time_code);
            continue;
        }
        const bool dropping = drop && (g.frame_rate_code == 4 || g.frame_rate_code == 7);
        // An odd field is dropped: 5 fields count as 2 whole frames.
        const uint64_t frames = g.fields_before / 2;
        // A new rate, or a count that went back, restarts the clock at zero, and the loop below
        // then replays all frames at the new base. The labels skipped are 30 / 15 = 2 or 60 / 15 =
        // 4.
        if (g.frame_rate_code != clock_code || frames < frames_counted) {  // only at one rate in these streams
            clock = Clock{base, dropping ? base / 15 : 0u};
            clock_code = g.frame_rate_code;
            frames_counted = 0;
        }
        for (; frames_counted < frames; ++frames_counted) clock.tick();
        codes.push_back(clock.value(dropping));
    }
    return codes;
}

}  // namespace e2e
