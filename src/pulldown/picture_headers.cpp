// Picture-level headers: the 3:2 pull-down pattern and the forced field flags of every picture
// coding extension; the other picture-level headers are only read.
#include <cmath>

#include "pulldown/headers.h"

namespace pulldown {
namespace {

// The pattern repeats a field in its second and fourth pictures; those are shown progressive.
uint32_t pattern_repeats(int phase) { return phase == 2 || phase == 4 ? 1 : 0; }

}  // namespace

int pulldown_phase(double index) { return static_cast<int>(index - 4 * std::trunc(index / 4) + 1); }

int top_field_first_rule(const PulldownJob& job, int phase) {
    if (job.field_order_mode != 0) return job.field_order_mode == 1 ? 1 : 0;
    return phase == 1 || phase == 2 ? 1 : 0;
}

int repeat_first_field_rule(const PulldownJob& job, int phase) {
    if (job.remove_pulldown) return 0;
    return phase == 2 || phase == 4 ? 1 : 0;
}

void picture_header(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 8);                                          // picture_start_code value
    job.temporal_reference = read_bits(c, 10);                // temporal_reference
    const uint32_t picture_coding_type = read_bits(c, 3);     // picture_coding_type
    read_bits(c, 16);                                         // vbv_delay
    if (picture_coding_type == 2 || picture_coding_type == 3) {
        read_bits(c, 1);                                      //   full_pel_forward_vector
        read_bits(c, 3);                                      //   forward_f_code
    }
    if (picture_coding_type == 3) {
        read_bits(c, 1);                                      //   full_pel_backward_vector
        read_bits(c, 3);                                      //   backward_f_code
    }
    while (peek_bits(c, 1) == 1) {
        read_bits(c, 1);                                      //   extra_bit_picture
        read_bits(c, 8);                                      //   extra_information_picture
    }
    read_bits(c, 1);                                          // extra_bit_picture
    advance_or_finish(job);
}

void picture_coding_extension(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 4);                                          // extension_start_code_identifier
    read_bits(c, 4);                                          // f_code[0][0]
    read_bits(c, 4);                                          // f_code[0][1]
    read_bits(c, 4);                                          // f_code[1][0]
    read_bits(c, 4);                                          // f_code[1][1]
    read_bits(c, 2);                                          // intra_dc_precision
    job.picture_structure = read_bits(c, 2);                  // picture_structure
    // The pattern runs in display order across groups.
    const int phase = pulldown_phase(job.gop_start_frames + job.temporal_reference);

    if (job.apply_pulldown || job.field_order_mode != 0)      // top_field_first
        replace_bits(c, 1, top_field_first_rule(job, phase));
    else
        read_bits(c, 1);
    read_bits(c, 1);                                          // frame_pred_frame_dct
    read_bits(c, 1);                                          // concealment_motion_vectors
    read_bits(c, 1);                                          // q_scale_type
    read_bits(c, 1);                                          // intra_vlc_format
    read_bits(c, 1);                                          // alternate_scan
    if (job.apply_pulldown || job.remove_pulldown)            // repeat_first_field
        job.repeat_first_field = replace_bits(c, 1, repeat_first_field_rule(job, phase));
    else
        job.repeat_first_field = read_bits(c, 1);
    for (int flag = 0; flag < 2; ++flag) {                    // chroma_420_type, then progressive_frame
        if (job.progressive_frame_mode != 0)
            replace_bits(c, 1, job.progressive_frame_mode == 1 ? 1 : 0);
        else if (job.apply_pulldown)
            replace_bits(c, 1, pattern_repeats(phase));
        else
            read_bits(c, 1);
    }
    job.frames_done.store(job.frames_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (read_bits(c, 1)) {                                    // composite_display_flag
        read_bits(c, 1);                                      //   v_axis
        read_bits(c, 3);                                      //   field_sequence
        read_bits(c, 1);                                      //   sub_carrier
        read_bits(c, 7);                                      //   burst_amplitude
        read_bits(c, 8);                                      //   sub_carrier_phase
    }
    advance_or_finish(job);
}

void quant_matrix_extension(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 4);                                          // extension_start_code_identifier
    for (int matrix = 0; matrix < 4; ++matrix)                // intra, non-intra, chroma intra, chroma non-intra
        if (read_bits(c, 1))                                  //   load_..._quantiser_matrix
            for (int i = 0; i < 64; ++i) read_bits(c, 8);     //     ..._quantiser_matrix
    advance_or_finish(job);
}

void picture_display_extension(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 4);                                          // extension_start_code_identifier
    int offsets = 1;
    if (job.progressive_sequence != 1 && job.picture_structure == 3) offsets = job.repeat_first_field ? 3 : 2;
    for (int i = 0; i < offsets; ++i) {
        read_bits(c, 16);                                     // frame_centre_horizontal_offset
        read_bits(c, 1);                                      // marker_bit
        read_bits(c, 16);                                     // frame_centre_vertical_offset
        read_bits(c, 1);                                      // marker_bit
    }
    advance_or_finish(job);
}

void picture_spatial_scalable_extension(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 4);                                          // extension_start_code_identifier
    read_bits(c, 10);                                         // lower_layer_temporal_reference
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 15);                                         // lower_layer_horizontal_offset
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 15);                                         // lower_layer_vertical_offset
    read_bits(c, 2);                                          // spatial_temporal_weight_code_table_index
    read_bits(c, 1);                                          // lower_layer_progressive_frame
    read_bits(c, 1);                                          // lower_layer_deinterlaced_field_select
    advance_or_finish(job);
}

void picture_temporal_scalable_extension(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 4);                                          // extension_start_code_identifier
    read_bits(c, 2);                                          // reference_select_code
    read_bits(c, 10);                                         // forward_temporal_reference
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 10);                                         // backward_temporal_reference
    advance_or_finish(job);
}

void slice(PulldownJob& job) {
    BitCursor& c = job.stream;
    read_bits(c, 8);                                          // slice_start_code value
    if (job.vertical_size_value > 2800)
        read_bits(c, 3);                                      //   slice_vertical_position_extension
    if (job.scalable_extension_seen && job.scalable_mode == 0)
        read_bits(c, 7);                                      //   priority_breakpoint
    read_bits(c, 5);                                          // quantiser_scale_code
    if (peek_bits(c, 1) == 1) {
        read_bits(c, 1);                                      //   intra_slice_flag
        read_bits(c, 1);                                      //   intra_slice
        read_bits(c, 7);                                      //   reserved_bits
        while (peek_bits(c, 1) == 1) {
            read_bits(c, 1);                                  //     extra_bit_slice
            read_bits(c, 8);                                  //     extra_information_slice
        }
    }
    read_bits(c, 1);                                          // extra_bit_slice
    // The macroblocks are not decoded: the search for the next start code passes over them.
    advance_or_finish(job);
}

}  // namespace pulldown
