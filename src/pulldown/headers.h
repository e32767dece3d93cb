// The header handlers and the rules by which they rewrite fields.
//
// Each handler reads its header field by field in stream order with the field primitive, from the
// start code's value byte (the search has passed its prefix), rewrites a field by writing over it
// just before reading it, with the rule next to the field, and ends with advance_or_finish. The walker
// calls them at their places in the stream; the handlers trust it. After a failure of the stream
// the cursor reads zeros, so a handler reads on to its end; it only checks the failure before it
// counts something the host can see.
#pragma once

#include <cstdint>

#include "mpeg2/cadence.h"
#include "mpeg2/field.h"
#include "pulldown/job_record.h"

namespace pulldown {

using Syntax = mpeg2::Syntax<BitCursor>;
using mpeg2::field;
using mpeg2::fields;

// A handler's syntax context: the job's cursor and, while an observer watches, its log, cleared for
// this header.
inline Syntax syntax(PulldownJob& job) {
    if (!job.observer) return {job.cursor, nullptr};
    job.observer->log.clear();
    return {job.cursor, &job.observer->log};
}

// Tells the observer the header just read, unless the stream has failed on the way.
inline void tell(PulldownJob& job, Header h) {
    if (job.observer && !failed(job.cursor)) job.observer->header(h, job.observer->log);
}

// Sequence level.
void sequence_header(PulldownJob& job);
void sequence_extension(PulldownJob& job);          // entered at the extension identifier
void sequence_display_extension(PulldownJob& job);   // entered at the extension identifier
void sequence_scalable_extension(PulldownJob& job);  // entered at the extension identifier
void group_of_pictures_header(PulldownJob& job);

// Picture level.
void picture_header(PulldownJob& job);
void picture_coding_extension(PulldownJob& job);    // entered at the extension identifier
void quant_matrix_extension(PulldownJob& job);                // entered at the extension identifier
void picture_display_extension(PulldownJob& job);             // entered at the extension identifier
void picture_spatial_scalable_extension(PulldownJob& job);    // entered at the extension identifier
void picture_temporal_scalable_extension(PulldownJob& job);   // entered at the extension identifier
void slice(PulldownJob& job);

// Moves past the next start code prefix. When the stream ends first it records that the walk is
// over (the cursor's walk.search_ended); the walker then stops.
void advance_or_finish(PulldownJob& job);

// The frame_rate_code written for a rate: 1 for 23.976, 2 for 24, 3 for 25, 4 for 29.97, 5 for 30,
// 6 for 50, 7 for 59.94, 8 for 60; 0 for any other, which keeps each sequence's own code.
uint32_t frame_rate_code(double rate);
// The aspect_ratio_information written for a code; for 1 to 4 the code itself.
uint32_t aspect_ratio_bits(int32_t code);
// The picture's index in display order over the whole job: the pictures before its group and its
// temporal_reference.
uint64_t display_index(const StreamValues& v);
// What pull-down gives the picture at a display index under a cadence, started on the field the
// field order names.
mpeg2::CadencePicture pulldown_picture(const mpeg2::Cadence& cadence, FieldOrder order, uint64_t index);

// What the picture rules know of a picture when its flags are read.
struct PictureContext {
    uint64_t index = 0;
    // A frame picture coded with frame_pred_frame_dct 1: the only kind that may repeat a field or be
    // marked progressive_frame 1.
    bool frame_coded = true;
    bool progressive_sequence = false;  // as written
    // Under pull-down, what the sequence's cadence gives the picture; none where it keeps its flags.
    std::optional<mpeg2::CadencePicture> shown;
    bool frame_repeats = false;  // the cadence repeats whole frames
    bool kept = false;  // in a sequence a removal keeps as it is: no flag changes
};
PictureContext picture_context(const Settings& s, const StreamValues& v, uint32_t frame_pred_frame_dct);

// The rewrite of each picture flag, in the order of precedence of the settings; std::nullopt leaves
// the flag as the stream has it.
mpeg2::Rewrite top_field_first_rule(const Settings& s, const PictureContext& p);
mpeg2::Rewrite repeat_first_field_rule(const Settings& s, const PictureContext& p);
mpeg2::Rewrite progressive_frame_rule(const Settings& s, const PictureContext& p);  // chroma_420_type too

// At the end of a sequence header and its extension: the cadence the sequence's pictures take under
// pull-down. A first sequence no cadence serves fails the job (Error::no_cadence).
void choose_cadence(PulldownJob& job);

}  // namespace pulldown
