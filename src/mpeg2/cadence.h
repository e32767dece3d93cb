// Soft pull-down: frames coded at one rate shown at another by the flags alone. Each coded frame
// shows F = 2 x R_out / R_in fields on average; the picture at display index n shows
// floor((n + 1) F) - floor(n F) of them, so the display time is exact over the long run. In an
// interlaced sequence a picture shows 2 or 3 fields (repeat_first_field 1 for 3) and top_field_first
// flips after each 3-field picture so that the fields keep alternating; in a progressive sequence
// whole frames repeat (repeat_first_field with top_field_first: the frame two or three times).
// 3:2 is F = 5/2. The editor's rules, the pre-flight checks, the dry run and plughost's flags all
// take the cadence from here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mpeg2 {

struct Cadence {
    uint32_t num = 2, den = 1;  // F = num / den fields per coded frame, in lowest terms
    bool frame_repeats = false;  // a progressive sequence: whole frames repeat
    bool operator==(const Cadence&) const = default;
};

// 23.976 film at 29.97 (and 24 at 30): four pictures shown as ten fields.
inline constexpr Cadence three_two{5, 2, false};

// What the picture at a display index shows under a cadence.
struct CadencePicture {
    uint32_t fields = 2;  // fields shown; a frame shown twice or three times in a progressive sequence: 4 or 6
    uint32_t top_field_first = 0;
    uint32_t repeat_first_field = 0;
};

// bottom_first: the cadence starts with a bottom field (field repeats only).
constexpr CadencePicture cadence_picture(const Cadence& c, uint64_t index, bool bottom_first = false) {
    if (c.frame_repeats) {
        // Frames shown at the output rate: F / 2 per coded frame, 1 to 3.
        const uint64_t d = 2ull * c.den;
        const uint32_t frames = static_cast<uint32_t>((index + 1) * c.num / d - index * c.num / d);
        return {2 * frames, frames == 3 ? 1u : 0u, frames > 1 ? 1u : 0u};
    }
    const uint64_t before = index * c.num / c.den;
    const uint32_t fields = static_cast<uint32_t>((index + 1) * c.num / c.den - before);
    const bool top = (before % 2 == 0) != bottom_first;
    return {fields, top ? 1u : 0u, fields == 3 ? 1u : 0u};
}

// The cadence that shows frames of one frame_rate_code at another's rate (F = 2 x R_out / R_in):
// field repeats up to 3 fields a frame, or, progressive, frame repeats up to 3 frames a frame.
// None where the output is slower, either rate unknown, or one frame cannot show that many.
std::optional<Cadence> cadence_between(uint32_t from_frame_rate_code, uint32_t to_frame_rate_code,
                                       bool progressive_sequence);

// Follows a run of frame pictures in display order and tells whether the fields each shows keep to a
// cadence at some phase: the phases that still fit are kept, so any starting point is recognised.
class CadenceFollower {
public:
    explicit CadenceFollower(Cadence c) : cadence_(c) { restart(); }
    // A new run: every phase fits again.
    void restart();
    // The next picture shows `fields` fields (4 or 6: a repeated frame). False when no phase fits any
    // more; the run then starts again at this picture.
    bool add(uint32_t fields);
    const Cadence& cadence() const { return cadence_; }

private:
    Cadence cadence_;
    std::vector<uint32_t> phases_;  // n x num mod den (2 x den for frame repeats) of the next picture
    bool all_ = true;               // every phase still fits (nothing added since the start)
    bool fits(uint32_t phase, uint32_t fields) const;
    uint32_t modulus() const { return cadence_.frame_repeats ? 2 * cadence_.den : cadence_.den; }
};

// The most pictures in a row a cadence shows without a repeat (0 when every picture repeats).
uint64_t longest_without_repeat(const Cadence& c);

// Of the cadences that lead from a frame rate to a sequence's, the one that pictures showing these
// fields (display order; 4 or 6: a repeated frame) keep to best: the fewest breaks, then the simplest
// (3:2 from 23.976 at 29.97 rather than 24 -> 29.97's 2500/1001, which a short run fits too). None
// when no cadence leads to that rate.
struct CadenceSeen {
    uint32_t from_frame_rate_code = 0;
    Cadence cadence;
    uint64_t breaks = 0;  // pictures at which no phase fitted any more
};
std::optional<CadenceSeen> cadence_seen(std::span<const uint8_t> fields, uint32_t to_frame_rate_code,
                                        bool progressive_sequence);

// The film rate pictures at a rate show through soft pull-down, from their display time: of the
// cadences that lead to that rate, the one whose fields a frame come nearest to what they show on
// average (3:2 at 29.97: 2.5, from 23.976). None where no cadence leads there.
std::optional<uint32_t> film_rate_shown(uint32_t to_frame_rate_code, bool progressive_sequence, uint64_t pictures,
                                        uint64_t fields);

// What one sequence's pictures show, for telling film through which a cadence runs from video.
struct SequenceShown {
    uint32_t frame_rate_code = 0;
    bool progressive_sequence = false;
    bool mpeg2 = false;
    uint64_t pictures = 0, repeats = 0;
    uint64_t fields = 0;            // shown (4 or 6 for a frame repeated in a progressive sequence)
    uint64_t longest_quiet = 0;     // the most pictures in a row (display order) without a repeat
    uint64_t interlaced_coded = 0;  // progressive_frame 0 on a field picture or with frame_pred_frame_dct 0
};

enum class SequenceKind : uint8_t {
    film,   // a cadence runs through it, or it is film already: a removal clears its repeats
    video,  // no cadence: interlaced pictures, or longer without a repeat than a cadence goes
    mixed,  // a cadence and video without one: no one frame rate serves both
};

// The kind of each sequence, in order, for a removal that writes film_frame_rate_code (0: each
// sequence keeps its rate). A run of sequences at one rate without a repeat is video when it holds
// interlaced-coded pictures, or when it is longer than the cadence from the film's rate to its own
// ever goes without a repeat (twice that and two, for pictures that reordering moves across a
// sequence header), or when no sequence beside it repeats at its rate and progressive_sequence
// (progressive material shown as coded, e.g. PAL 25p after NTSC video); a short run beside repeats
// is film whose cadence skips those groups (24 -> 25 repeats one field in 12), and a run no cadence
// from the film's rate leads to is relabelled as asked. A sequence with repeats that also goes that
// long without one is mixed.
std::vector<SequenceKind> sequence_kinds(std::span<const SequenceShown> sequences, uint32_t film_frame_rate_code);

}  // namespace mpeg2
