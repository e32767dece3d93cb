// Picture-level headers: the pull-down cadence and the forced field flags of every picture
// coding extension; the other picture-level headers are only read.
#include "mpeg2/cadence.h"
#include "mpeg2/display.h"
#include "pulldown/display_time.h"
#include "pulldown/headers.h"

namespace pulldown {
namespace {

// One more picture done, showing `fields` fields at the current sequence's rate.
void count_picture(PulldownJob& job, uint32_t fields) {
    JobProgress& p = job.progress;
    p.frames_done.store(p.frames_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    job.values.display_ticks += fields * field_ticks(job.values.frame_rate_code);
}

}  // namespace

uint64_t display_index(const StreamValues& v) {
    return static_cast<uint64_t>(v.gop_start_frames) + v.temporal_reference;
}

mpeg2::CadencePicture pulldown_picture(FieldOrder order, uint64_t index) {
    // Bottom first, the cadence starts on a bottom field: 0 0 1 1 where top first is 1 1 0 0.
    return mpeg2::cadence_picture(mpeg2::three_two, index, order == FieldOrder::bottom);
}

mpeg2::Rewrite top_field_first_rule(const Settings& s, uint64_t index) {
    if (s.apply_pulldown) return pulldown_picture(s.field_order, index).top_field_first;
    if (s.field_order == FieldOrder::top) return 1;
    if (s.field_order == FieldOrder::bottom) return 0;
    return std::nullopt;
}

mpeg2::Rewrite repeat_first_field_rule(const Settings& s, uint64_t index) {
    if (s.remove_pulldown) return 0;  // never together with apply_pulldown: such a job is refused
    if (s.apply_pulldown) return pulldown_picture(s.field_order, index).repeat_first_field;
    return std::nullopt;
}

mpeg2::Rewrite progressive_frame_rule(const Settings& s, uint64_t index) {
    if (s.progressive_frame == Force::set) return 1;
    if (s.progressive_frame == Force::clear) return 0;
    // The pictures that repeat a field are shown progressive.
    if (s.apply_pulldown) return pulldown_picture(s.field_order, index).repeat_first_field;
    return std::nullopt;
}

void picture_header(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 8, "picture_start_code");
    job.values.temporal_reference = field(c, 10, "temporal_reference");
    const uint32_t picture_coding_type = field(c, 3, "picture_coding_type");
    field(c, 16, "vbv_delay");
    if (picture_coding_type == 2 || picture_coding_type == 3) {
        field(c, 1, "full_pel_forward_vector");
        field(c, 3, "forward_f_code");
    }
    if (picture_coding_type == 3) {
        field(c, 1, "full_pel_backward_vector");
        field(c, 3, "backward_f_code");
    }
    while (peek_bits(job.cursor, 1) == 1) {
        field(c, 1, "extra_bit_picture");
        field(c, 8, "extra_information_picture");
    }
    field(c, 1, "extra_bit_picture");
    tell(job, Header::picture_header);
    if (!job.values.has_sequence_extension && !failed(job.cursor)) count_picture(job, 2);  // MPEG-1: a frame shown once
    advance_or_finish(job);
}

void picture_coding_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    const Settings& s = job.settings;
    StreamValues& v = job.values;
    field(c, 4, "extension_start_code_identifier");
    field(c, 4, "f_code[0][0]");
    field(c, 4, "f_code[0][1]");
    field(c, 4, "f_code[1][0]");
    field(c, 4, "f_code[1][1]");
    field(c, 2, "intra_dc_precision");
    v.picture_structure = field(c, 2, "picture_structure");
    // The cadence runs in display order across groups.
    const uint64_t index = display_index(v);
    const uint32_t top_field_first = field(c, 1, "top_field_first", top_field_first_rule(s, index));
    field(c, 1, "frame_pred_frame_dct");
    field(c, 1, "concealment_motion_vectors");
    field(c, 1, "q_scale_type");
    field(c, 1, "intra_vlc_format");
    field(c, 1, "alternate_scan");
    v.repeat_first_field = field(c, 1, "repeat_first_field", repeat_first_field_rule(s, index));
    field(c, 1, "chroma_420_type", progressive_frame_rule(s, index));
    field(c, 1, "progressive_frame", progressive_frame_rule(s, index));
    if (failed(job.cursor)) return;
    // Told before the composite display fields: the picture is complete for those who watch it.
    tell(job, Header::picture_coding_extension);
    count_picture(job, mpeg2::fields_displayed(true, v.progressive_sequence, v.picture_structure, top_field_first,
                                               v.repeat_first_field));
    if (field(c, 1, "composite_display_flag")) {
        field(c, 1, "v_axis");
        field(c, 3, "field_sequence");
        field(c, 1, "sub_carrier");
        field(c, 7, "burst_amplitude");
        field(c, 8, "sub_carrier_phase");
    }
    advance_or_finish(job);
}

void quant_matrix_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 4, "extension_start_code_identifier");
    if (field(c, 1, "load_intra_quantiser_matrix")) fields(c, 64, 8, "intra_quantiser_matrix");
    if (field(c, 1, "load_non_intra_quantiser_matrix")) fields(c, 64, 8, "non_intra_quantiser_matrix");
    if (field(c, 1, "load_chroma_intra_quantiser_matrix")) fields(c, 64, 8, "chroma_intra_quantiser_matrix");
    if (field(c, 1, "load_chroma_non_intra_quantiser_matrix")) fields(c, 64, 8, "chroma_non_intra_quantiser_matrix");
    tell(job, Header::quant_matrix_extension);
    advance_or_finish(job);
}

void picture_display_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 4, "extension_start_code_identifier");
    int offsets = 1;
    const StreamValues& v = job.values;
    if (v.progressive_sequence != 1 && v.picture_structure == 3) offsets = v.repeat_first_field ? 3 : 2;
    for (int i = 0; i < offsets; ++i) {
        field(c, 16, "frame_centre_horizontal_offset");
        field(c, 1, "marker_bit");
        field(c, 16, "frame_centre_vertical_offset");
        field(c, 1, "marker_bit");
    }
    tell(job, Header::picture_display_extension);
    advance_or_finish(job);
}

void picture_spatial_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 4, "extension_start_code_identifier");
    field(c, 10, "lower_layer_temporal_reference");
    field(c, 1, "marker_bit");
    field(c, 15, "lower_layer_horizontal_offset");
    field(c, 1, "marker_bit");
    field(c, 15, "lower_layer_vertical_offset");
    field(c, 2, "spatial_temporal_weight_code_table_index");
    field(c, 1, "lower_layer_progressive_frame");
    field(c, 1, "lower_layer_deinterlaced_field_select");
    tell(job, Header::picture_spatial_scalable_extension);
    advance_or_finish(job);
}

void picture_temporal_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 4, "extension_start_code_identifier");
    field(c, 2, "reference_select_code");
    field(c, 10, "forward_temporal_reference");
    field(c, 1, "marker_bit");
    field(c, 10, "backward_temporal_reference");
    tell(job, Header::picture_temporal_scalable_extension);
    advance_or_finish(job);
}

void slice(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 8, "slice_start_code");
    if (job.values.vertical_size_value > 2800) field(c, 3, "slice_vertical_position_extension");
    if (job.values.scalable_extension_seen && job.values.scalable_mode == 0) field(c, 7, "priority_breakpoint");
    field(c, 5, "quantiser_scale_code");
    if (peek_bits(job.cursor, 1) == 1) {
        field(c, 1, "intra_slice_flag");
        field(c, 1, "intra_slice");
        field(c, 7, "reserved_bits");
        while (peek_bits(job.cursor, 1) == 1) {
            field(c, 1, "extra_bit_slice");
            field(c, 8, "extra_information_slice");
        }
    }
    field(c, 1, "extra_bit_slice");
    // The macroblocks are not decoded: the search for the next start code passes over them.
    tell(job, Header::slice);
    advance_or_finish(job);
}

}  // namespace pulldown
