/*
 * Works out from a job's settings and a parsed stream what the output should hold: picture flags,
 * frame rate code, progressive_sequence and group time codes. The rate asked for becomes a code,
 * two codes become an exact ratio of fields per frame, and that ratio with a picture's display
 * index decides its flags. Stream-wide questions, such as whether a removal keeps the rate or a
 * pull-down is refused, are answered apart from the flags of single pictures. Time codes come from
 * a simulated clock run up to each group. No function keeps state between calls.
 */
#include "rules.h"

#include <optional>
#include <stdexcept>

namespace e2e {

void PrintTo(const Flags& f, std::ostream* os) {
    *os << "tff " << f.tff << " rff " << f.rff << " chroma_420_type " << f.chroma_420_type << " progressive_frame "
        << f.progressive_frame;
}

Flags flags_of(const Picture& p) {
    return {p.top_field_first, p.repeat_first_field, p.chroma_420_type, p.progressive_frame};
}

namespace {

struct Rate {
    uint64_t num, den;
};
// Indexed by frame_rate_code; entry 0 only fills the place, and cadence_of rejects it before any
// lookup. Exact fractions keep the cadence free of rounding over long streams.
const Rate rates[] = {{0, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};

struct Cadence {
    uint64_t num, den;  // fields a frame (frames: output frames a frame, times two)
    bool frames;
};

// None where the output is not faster, or one frame would show more than three fields (frames).
std::optional<Cadence> cadence_of(unsigned from, unsigned to, bool progressive_sequence) {
    if (from < 1 || from > 8 || to < 1 || to > 8) return std::nullopt;
    // Twice the output rate over the input rate, left unreduced. From code 1 to code 4 the 1001s
    // cancel and 60000/24000 gives 2.5 fields a frame.
    const uint64_t num = 2 * rates[to].num * rates[from].den, den = rates[to].den * rates[from].num;
    // Counted in fields, so 6 means three whole frames. Going from 24 to 60 needs 5 fields a
    // frame: allowed in a progressive sequence, refused otherwise.
    const uint64_t most = progressive_sequence ? 6 : 3;
    if (num <= 2 * den || num > most * den) return std::nullopt;
    return Cadence{num, den, progressive_sequence};
}

std::optional<Cadence> pulldown_cadence(const Settings& s, unsigned from, bool progressive_sequence) {
    const unsigned to = frame_rate_code(s.frame_rate);
    // A rate string that frame_rate_code does not list lands here too, and the cadence counts
    // fields even in a progressive sequence.
    if (to == 0) return Cadence{5, 2, false};  // no rate written: 3:2, as the editor always did
    return cadence_of(from, to, progressive_sequence);
}

}  // namespace

namespace {

double nominal_rate(unsigned code) {
    static const double rates[] = {0, 23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    return code < 9 ? rates[code] : 0;
}

}  // namespace

// True when a removal finds nothing to remove and must leave the rate alone: no picture repeats a
// field, and either some picture is interlaced or the rate asked for is below the first picture's.
// Progressive 25 without repeats, asked for 23.976, stays 25. A single repeat anywhere makes it
// false.
bool removal_keeps(const Settings& s, const Stream& in) {
    if (s.remove_pulldown != 1 || s.pulldown == 1 || in.pictures.empty()) return false;
    bool repeats = false, interlaced = false;
    for (const Picture& p : in.pictures) {
        repeats = repeats || p.repeat_first_field;
        // A cleared progressive_frame is not enough by itself: the picture must also be a field
        // picture or be coded without frame_pred_frame_dct.
        interlaced = interlaced || (!p.progressive_frame && (p.picture_structure != 3 || !p.frame_pred_frame_dct));
    }
    const double asked = nominal_rate(frame_rate_code(s.frame_rate));
    return !repeats && (interlaced || (asked > 0 && asked < nominal_rate(in.pictures[0].frame_rate_code)));
}

unsigned expected_frame_rate_code(const Settings& s, const Stream& in, unsigned own) {
    if (removal_keeps(s, in)) return own;
    if (const unsigned written = frame_rate_code(s.frame_rate)) return written;
    return own;
}

bool pulldown_refused(const Settings& s, const Stream& in) {
    if (s.pulldown != 1 || s.remove_pulldown == 1 || in.progressive_sequence.empty() || in.sequence_headers.empty())
        return false;
    const unsigned from = in.sequence_headers[0].frame_rate_code, to = frame_rate_code(s.frame_rate);
    // Equal rates have no cadence either, but they count as nothing to do and not as a refusal.
    return to != 0 && from != to && !pulldown_cadence(s, from, expected_progressive_sequence(s, in.progressive_sequence[0]));
}

// Starts from the picture's own flags and overrides only what the settings reach. Pull-down takes
// precedence over both field order and removal; under it, a picture without a cadence or not frame
// coded keeps its own field flags.
Flags expected_flags(const Settings& s, const Picture& p, bool progressive_sequence) {
    Flags f = flags_of(p);
    const bool frame_coded = p.picture_structure == 3 && p.frame_pred_frame_dct;
    const std::optional<Cadence> c = pulldown_cadence(s, p.frame_rate_code, progressive_sequence);
    const bool shown = s.pulldown == 1 && c && frame_coded;
    bool cadence_tff = false, cadence_rff = false;
    if (shown) {
        const uint64_t n = p.display_index;
        if (c->frames) {
            // Output frames due by the end of this picture less those due before it, both rounded
            // down. At 5/2 frames each, picture 0 gets 2 and picture 1 gets 5 - 2 = 3.
            const uint64_t k = (n + 1) * c->num / (2 * c->den) - n * c->num / (2 * c->den);
            cadence_tff = k == 3;
            cadence_rff = k > 1;
        } else {
            // With 5/2, pictures 0 to 3 start at fields 0, 2, 5 and 7 and last 2, 3, 2 and 3
            // fields.
            const uint64_t before = n * c->num / c->den, fields = (n + 1) * c->num / c->den - before;
            cadence_rff = fields == 3;
            // An odd number of fields before a picture flips its first field, so the four pictures
            // above go top, top, bottom, bottom; field_order 2 inverts them all.
            cadence_tff = (before % 2 == 0) != (s.field_order == 2);
        }
    }
    if (s.pulldown == 1) {
        if (shown) f.tff = cadence_tff;
    } else if (s.field_order == 1 || s.field_order == 2) {
        f.tff = s.field_order == 1;
    }
    if (s.pulldown == 1) {
        if (shown) f.rff = cadence_rff;
    } else if (s.remove_pulldown == 1) {
        f.rff = false;
    }
    // progressive_frame 1 only on a frame picture with frame prediction and DCT; 0 never in a
    // progressive sequence.
    if (s.progressive_frame == 1) {
        if (frame_coded) f.chroma_420_type = f.progressive_frame = true;
    } else if (s.progressive_frame == 2) {
        if (!progressive_sequence) f.chroma_420_type = f.progressive_frame = false;
    } else if (shown) {
        // With neither value forced, a field cadence marks only the pictures that repeat a field,
        // since repeat_first_field needs progressive_frame there; a frame cadence marks every
        // shown picture.
        f.chroma_420_type = f.progressive_frame = c->frames || cadence_rff;
    }
    return f;
}

bool expected_progressive_sequence(const Settings& s, bool own) {
    return s.progressive_sequence == 1 ? true : s.progressive_sequence == 2 ? false : own;
}

// Matches the text exactly, so "29.970" gives 0, which callers take as no rate written.
unsigned frame_rate_code(const std::string& rate) {
    static const char* const rates[] = {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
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
    // Each early return stops the carry, so the skip is reached only when a minute turns. With
    // base 30 and 2 skipped, 0:00:59 picture 29 is followed by 0:01:00 picture 2, while minute 10
    // starts at picture 0.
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
    // Packs the 25-bit time_code of a group header; bit 12 is the marker bit, always 1.
    uint32_t value(bool drop) const {
        return (drop ? 1u << 24 : 0u) | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 | pictures;
    }
};

}  // namespace

// One code per group of the output. A group whose rate has no base takes the code at the same
// index in kept, so kept needs a group there.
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
        const uint64_t frames = g.fields_before / 2;
        if (g.frame_rate_code != clock_code || frames < frames_counted) {  // only at one rate in these streams
            // base / 15 gives the labels to drop: 2 at 30 and 4 at 60.
            clock = Clock{base, dropping ? base / 15 : 0u};
            clock_code = g.frame_rate_code;
            frames_counted = 0;
        }
        // The clock carries over from group to group and ticks only for the frames added since the
        // last one.
        for (; frames_counted < frames; ++frames_counted) clock.tick();
        codes.push_back(clock.value(dropping));
    }
    return codes;
}

}  // namespace e2e
