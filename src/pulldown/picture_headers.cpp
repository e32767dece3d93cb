// Picture-level headers: the pull-down cadence and the forced field flags of every picture
// coding extension; the other picture-level headers are only read (their syntax: mpeg2/headers.h).
#include "mpeg2/cadence.h"
#include "mpeg2/display.h"
#include "mpeg2/headers.h"
#include "pulldown/display_time.h"
#include "pulldown/headers.h"

namespace pulldown {
namespace {

// One more picture done, showing `fields` fields at the current sequence's rate.
void count_picture(PulldownJob& job, uint32_t fields) {
    JobProgress& p = job.progress;
    p.frames_done.store(p.frames_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    job.values.display_ticks += fields * field_ticks(job.values.frame_rate_code);
    job.values.fields_by_code[job.values.frame_rate_code & 15] += fields;
}

}  // namespace

uint64_t display_index(const StreamValues& v) {
    return static_cast<uint64_t>(v.gop_start_frames) + v.temporal_reference;
}

mpeg2::CadencePicture pulldown_picture(const mpeg2::Cadence& cadence, FieldOrder order, uint64_t index) {
    // Bottom first, the cadence starts on a bottom field: 0 0 1 1 where top first is 1 1 0 0.
    return mpeg2::cadence_picture(cadence, index, order == FieldOrder::bottom);
}

PictureContext picture_context(const Settings& s, const StreamValues& v, uint32_t frame_pred_frame_dct) {
    PictureContext p;
    p.index = display_index(v);
    p.frame_coded = v.picture_structure == mpeg2::frame_picture && frame_pred_frame_dct == 1;
    p.progressive_sequence = v.progressive_sequence == 1;
    p.kept = v.kept;
    if (s.apply_pulldown && v.cadence && p.frame_coded) {
        p.shown = pulldown_picture(*v.cadence, s.field_order, p.index);
        p.frame_repeats = v.cadence->frame_repeats;
        if (v.cadence_parity_flipped && !p.frame_repeats) p.shown->top_field_first ^= 1;
    }
    return p;
}

mpeg2::Rewrite top_field_first_rule(const Settings& s, const PictureContext& p) {
    if (p.kept) return std::nullopt;
    if (s.apply_pulldown) return p.shown ? mpeg2::Rewrite(p.shown->top_field_first) : std::nullopt;
    if (s.field_order == FieldOrder::top) return 1;
    if (s.field_order == FieldOrder::bottom) return 0;
    return std::nullopt;
}

mpeg2::Rewrite repeat_first_field_rule(const Settings& s, const PictureContext& p) {
    if (p.kept) return std::nullopt;
    if (s.remove_pulldown) return 0;  // never together with apply_pulldown: such a job is refused
    if (s.apply_pulldown) return p.shown ? mpeg2::Rewrite(p.shown->repeat_first_field) : std::nullopt;
    return std::nullopt;
}

mpeg2::Rewrite progressive_frame_rule(const Settings& s, const PictureContext& p) {
    // progressive_frame 1 only with frame prediction and DCT on a frame picture, and never 0 in a
    // progressive sequence: a picture that may not take the value keeps its own.
    if (p.kept) return std::nullopt;
    if (s.progressive_frame == Force::set) return p.frame_coded ? mpeg2::Rewrite(1) : std::nullopt;
    if (s.progressive_frame == Force::clear) return p.progressive_sequence ? std::nullopt : mpeg2::Rewrite(0);
    // The pictures that repeat a field are shown progressive; in a progressive sequence every one is.
    if (s.apply_pulldown && p.shown) return p.frame_repeats ? 1u : p.shown->repeat_first_field;
    return std::nullopt;
}

namespace {

constexpr uint32_t b_picture = 3;

// The parity of the field shown after a picture as written: after a field picture the other field,
// after a frame the one after its last field; none after a frame of a progressive sequence.
std::optional<bool> field_after(const StreamValues& v, const mpeg2::PictureCodingExtension& e, uint32_t fields) {
    if (e.picture_structure != mpeg2::frame_picture) return e.picture_structure == mpeg2::bottom_field_picture;
    if (v.progressive_sequence) return std::nullopt;
    return (fields % 2 == 1) != (e.top_field_first == 1);
}

// The editor's rules for a picture's flags, at the picture's display index: the cadence runs in
// display order across groups. What the picture may take is known at top_field_first.
struct PictureRules {
    PulldownJob& job;
    PictureContext picture{};
    mpeg2::Rewrite top_field_first(const mpeg2::PictureCodingExtension& so_far) {
        const Settings& s = job.settings;
        job.values.picture_structure = so_far.picture_structure;
        // frame_pred_frame_dct, just after top_field_first, decides whether the picture may take a
        // repeat or progressive_frame 1; it is looked at only by a job that may give them.
        const bool may_give = s.apply_pulldown || s.progressive_frame != Force::keep;
        picture = picture_context(s, job.values, may_give ? peek_bits(job.cursor, 2) & 1 : 1);
        return top_field_first_rule(s, picture);
    }
    mpeg2::Rewrite repeat_first_field(const mpeg2::PictureCodingExtension&) const {
        return repeat_first_field_rule(job.settings, picture);
    }
    mpeg2::Rewrite chroma_420_type(const mpeg2::PictureCodingExtension&) const {
        return progressive_frame_rule(job.settings, picture);
    }
    mpeg2::Rewrite progressive_frame(const mpeg2::PictureCodingExtension&) const {
        return progressive_frame_rule(job.settings, picture);
    }
    // Told before the composite display fields: the picture is complete for those who watch it.
    void flags_read(const mpeg2::PictureCodingExtension& e) const {
        const Settings& s = job.settings;
        StreamValues& v = job.values;
        v.picture_structure = e.picture_structure;
        v.top_field_first = e.top_field_first;
        v.repeat_first_field = e.repeat_first_field;
        if (failed(job.cursor)) return;
        // What the settings asked and the picture may not take, for the job's notes.
        if (s.apply_pulldown && v.cadence && !picture.frame_coded) ++v.notes.repeats_not_given;
        if (s.progressive_frame != Force::keep && !picture.kept && !progressive_frame_rule(s, picture))
            ++v.notes.progressive_frame_kept;
        tell(job, Header::picture_coding_extension);
        const uint32_t fields = mpeg2::fields_displayed(true, v.progressive_sequence, e.picture_structure,
                                                        e.top_field_first, e.repeat_first_field);
        if (v.picture_coding_type != b_picture) v.next_field_top = field_after(v, e, fields);
        count_picture(job, fields);
    }
};

}  // namespace

void picture_header(PulldownJob& job) {
    Syntax c = syntax(job);
    const mpeg2::PictureHeader h = mpeg2::picture_header(c);
    job.values.temporal_reference = h.temporal_reference;
    job.values.picture_coding_type = h.picture_coding_type;
    tell(job, Header::picture_header);
    if (!job.values.has_sequence_extension && !failed(job.cursor)) count_picture(job, 2);  // MPEG-1: a frame shown once
    advance_or_finish(job);
}

void picture_coding_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    PictureRules rules{job};
    mpeg2::picture_coding_extension(c, rules);
    advance_or_finish(job);
}

void quant_matrix_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    mpeg2::quant_matrix_extension(c);
    tell(job, Header::quant_matrix_extension);
    advance_or_finish(job);
}

void picture_display_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    const StreamValues& v = job.values;
    mpeg2::picture_display_extension(c, mpeg2::frame_centre_offsets(v.progressive_sequence, v.picture_structure,
                                                                    v.top_field_first, v.repeat_first_field));
    tell(job, Header::picture_display_extension);
    advance_or_finish(job);
}

void picture_spatial_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    mpeg2::picture_spatial_scalable_extension(c);
    tell(job, Header::picture_spatial_scalable_extension);
    advance_or_finish(job);
}

void picture_temporal_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    mpeg2::picture_temporal_scalable_extension(c);
    tell(job, Header::picture_temporal_scalable_extension);
    advance_or_finish(job);
}

void slice(PulldownJob& job) {
    const StreamValues& v = job.values;
    const bool data_partitioning = v.scalable_extension_seen && v.scalable_mode == 0;
    // Slices are most of the stream's start codes: the header read at once where it lies well
    // inside the block, its fields told as the cursor's reads would tell them.
    mpeg2::FieldLog* log = job.observer ? &job.observer->log : nullptr;
    const bool read = read_in_block(job.cursor, [&](BlockBits& bits) {
        if (log) log->clear();
        mpeg2::Syntax<BlockBits> in_block{bits, log};
        mpeg2::slice_header(in_block, v.vertical_size_value, data_partitioning);
    });
    if (!read) {
        Syntax c = syntax(job);
        mpeg2::slice_header(c, v.vertical_size_value, data_partitioning);
    }
    // The macroblocks are not decoded: the search for the next start code passes over them.
    tell(job, Header::slice);
    advance_or_finish(job);
}

}  // namespace pulldown
