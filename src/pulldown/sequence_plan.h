// What a removal of pull-down does with each sequence of a file, decided before the walk: a sequence
// header is written before its pictures are seen, so a read-only pass over the whole input first
// records, per sequence header (its ordinal in coding order), whether a cadence runs through it
// (mpeg2/cadence.h). Film is cleared of its repeats and gets the film rate the job writes; video
// without a cadence, and a sequence that mixes a cadence with such video, are kept as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "mpeg2/cadence.h"
#include "pulldown/job_record.h"

namespace pulldown {

struct PlannedSequence {
    mpeg2::SequenceKind kind = mpeg2::SequenceKind::film;
    mpeg2::SequenceShown shown;
    uint64_t first_picture = 0;  // pictures before it, in coding order
    uint64_t start_ticks = 0;    // display time before it (display_time.h), at each sequence's own rate
    uint64_t not_frame_coded = 0;  // field pictures and frame_pred_frame_dct 0 pictures
    uint64_t interlaced = 0;       // progressive_frame 0
};

struct SequencePlan {
    std::vector<PlannedSequence> sequences;  // by ordinal
    uint64_t pictures = 0;
    uint64_t display_ticks = 0;
    // The sequence at an ordinal; none past the last one read.
    const PlannedSequence* at(uint64_t ordinal) const {
        return ordinal < sequences.size() ? &sequences[ordinal] : nullptr;
    }
};

enum class PlanEnd { made, cancelled, not_read };

// Reads the input the settings name (the video inside a container too) once, read-only, with the
// editor's own handlers, and plans it for a removal that writes film_frame_rate_code (0: none
// given). `follows`: a job whose cancel and stop end the read too (may be null). not_read: the input
// could not be opened or read, or is no video stream; the job then meets that itself.
PlanEnd plan_sequences(const Settings& settings, uint32_t film_frame_rate_code, const WalkState* follows,
                       SequencePlan& plan);

// Whether a job is planned: a removal of pull-down from a regular file (a pipe cannot be read ahead).
bool plans_sequences(const Settings& settings);

// The kinds again, for a removal that writes another film rate (the read itself is not repeated).
void classify(SequencePlan& plan, uint32_t film_frame_rate_code);

// The pulled-down film a plan holds (its sequences that repeat fields, the rate most of them have):
// the film rate their display time shows, and whether every one of their pictures is a progressive
// frame (so that a progressive sequence may hold them). None when no sequence repeats a field.
struct PlannedFilm {
    uint32_t frame_rate_code = 0;
    bool progressive_frames = false;
};
std::optional<PlannedFilm> planned_film(const SequencePlan& plan);

}  // namespace pulldown
