// The headers of ISO/IEC 13818-2 (section 6.2), each written once, field by field in the standard's
// order with the field primitive, over any reader: the editor's handlers read them with their
// rewriting rules over the bit cursor, the pre-flight check, the probe's count and anyone else over
// a plain reader with keep_all. Each returns the values of its fields (the quantiser matrices, the
// extra information and the marker bits aside); the log, when there is one, is told every field.
//
// The sequence header, the group of pictures header, the picture header and the slice are entered
// at their start code's value byte, the extensions at extension_start_code_identifier.
//
// Rules: an object with a member function per field a job may rewrite, called just before that
// field is read, giving the value to write over it or std::nullopt; the picture coding extension's
// are given the values read so far (picture_structure, for what the picture may take), and it also
// calls flags_read(values) once progressive_frame is read, before the composite display fields.
#pragma once

#include <cstdint>

#include "mpeg2/field.h"
#include "mpeg2/start_codes.h"

namespace mpeg2 {

// The rules of a reader that rewrites nothing (and may have no replace_bits).
struct KeepAll {
    std::nullopt_t aspect_ratio_information() const { return std::nullopt; }
    std::nullopt_t frame_rate_code() const { return std::nullopt; }
    std::nullopt_t progressive_sequence() const { return std::nullopt; }
    std::nullopt_t time_code() const { return std::nullopt; }
    template <class Values>
    std::nullopt_t top_field_first(const Values&) const { return std::nullopt; }
    template <class Values>
    std::nullopt_t repeat_first_field(const Values&) const { return std::nullopt; }
    template <class Values>
    std::nullopt_t chroma_420_type(const Values&) const { return std::nullopt; }
    template <class Values>
    std::nullopt_t progressive_frame(const Values&) const { return std::nullopt; }
    template <class Values>
    void flags_read(const Values&) const {}
};
inline constexpr KeepAll keep_all{};

struct SequenceHeader {
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    uint32_t aspect_ratio_information = 0, frame_rate_code = 0;
    uint32_t bit_rate_value = 0, vbv_buffer_size_value = 0, constrained_parameters_flag = 0;
    uint32_t load_intra_quantiser_matrix = 0, load_non_intra_quantiser_matrix = 0;
};

template <class Reader, class Rules>
SequenceHeader sequence_header(Syntax<Reader>& c, const Rules& rules) {
    SequenceHeader h;
    field(c, 8, "sequence_header_code");
    h.horizontal_size_value = field(c, 12, "horizontal_size_value");
    h.vertical_size_value = field(c, 12, "vertical_size_value");
    // Both 4-bit fields lie in the header's eighth byte, so each write stays inside one byte.
    h.aspect_ratio_information = field(c, 4, "aspect_ratio_information", rules.aspect_ratio_information());
    h.frame_rate_code = field(c, 4, "frame_rate_code", rules.frame_rate_code());
    h.bit_rate_value = field(c, 18, "bit_rate_value");
    field(c, 1, "marker_bit");
    h.vbv_buffer_size_value = field(c, 10, "vbv_buffer_size_value");
    h.constrained_parameters_flag = field(c, 1, "constrained_parameters_flag");
    h.load_intra_quantiser_matrix = field(c, 1, "load_intra_quantiser_matrix");
    if (h.load_intra_quantiser_matrix) fields(c, 64, 8, "intra_quantiser_matrix");
    h.load_non_intra_quantiser_matrix = field(c, 1, "load_non_intra_quantiser_matrix");
    if (h.load_non_intra_quantiser_matrix) fields(c, 64, 8, "non_intra_quantiser_matrix");
    return h;
}

struct SequenceExtension {
    uint32_t profile_and_level_indication = 0, progressive_sequence = 0, chroma_format = 0;
    uint32_t horizontal_size_extension = 0, vertical_size_extension = 0;
    uint32_t bit_rate_extension = 0, vbv_buffer_size_extension = 0, low_delay = 0;
    uint32_t frame_rate_extension_n = 0, frame_rate_extension_d = 0;
};

template <class Reader, class Rules>
SequenceExtension sequence_extension(Syntax<Reader>& c, const Rules& rules) {
    SequenceExtension e;
    field(c, 4, "extension_start_code_identifier");
    e.profile_and_level_indication = field(c, 8, "profile_and_level_indication");
    e.progressive_sequence = field(c, 1, "progressive_sequence", rules.progressive_sequence());
    e.chroma_format = field(c, 2, "chroma_format");
    e.horizontal_size_extension = field(c, 2, "horizontal_size_extension");
    e.vertical_size_extension = field(c, 2, "vertical_size_extension");
    e.bit_rate_extension = field(c, 12, "bit_rate_extension");
    field(c, 1, "marker_bit");
    e.vbv_buffer_size_extension = field(c, 8, "vbv_buffer_size_extension");
    e.low_delay = field(c, 1, "low_delay");
    e.frame_rate_extension_n = field(c, 2, "frame_rate_extension_n");
    e.frame_rate_extension_d = field(c, 5, "frame_rate_extension_d");
    return e;
}

struct SequenceDisplayExtension {
    uint32_t video_format = 0, colour_description = 0;
    uint32_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
    uint32_t display_horizontal_size = 0, display_vertical_size = 0;
};

template <class Reader>
SequenceDisplayExtension sequence_display_extension(Syntax<Reader>& c) {
    SequenceDisplayExtension e;
    field(c, 4, "extension_start_code_identifier");
    e.video_format = field(c, 3, "video_format");
    e.colour_description = field(c, 1, "colour_description");
    if (e.colour_description) {
        e.colour_primaries = field(c, 8, "colour_primaries");
        e.transfer_characteristics = field(c, 8, "transfer_characteristics");
        e.matrix_coefficients = field(c, 8, "matrix_coefficients");
    }
    e.display_horizontal_size = field(c, 14, "display_horizontal_size");
    field(c, 1, "marker_bit");
    e.display_vertical_size = field(c, 14, "display_vertical_size");
    return e;
}

struct SequenceScalableExtension {
    uint32_t scalable_mode = 0, layer_id = 0;
};

template <class Reader>
SequenceScalableExtension sequence_scalable_extension(Syntax<Reader>& c) {
    SequenceScalableExtension e;
    field(c, 4, "extension_start_code_identifier");
    e.scalable_mode = field(c, 2, "scalable_mode");
    e.layer_id = field(c, 4, "layer_id");
    if (e.scalable_mode == 1) {  // spatial scalability
        field(c, 14, "lower_layer_prediction_horizontal_size");
        field(c, 1, "marker_bit");
        field(c, 14, "lower_layer_prediction_vertical_size");
        field(c, 5, "horizontal_subsampling_factor_m");
        field(c, 5, "horizontal_subsampling_factor_n");
        field(c, 5, "vertical_subsampling_factor_m");
        field(c, 5, "vertical_subsampling_factor_n");
    }
    if (e.scalable_mode == 3) {  // temporal scalability
        if (field(c, 1, "picture_mux_enable")) field(c, 1, "mux_to_progressive_sequence");
        field(c, 3, "picture_mux_order");
        field(c, 3, "picture_mux_factor");
    }
    return e;
}

struct GroupOfPicturesHeader {
    uint32_t time_code = 0;  // the 25 bits (time_code.h)
    uint32_t closed_gop = 0, broken_link = 0;
};

template <class Reader, class Rules>
GroupOfPicturesHeader group_of_pictures_header(Syntax<Reader>& c, const Rules& rules) {
    GroupOfPicturesHeader g;
    field(c, 8, "group_start_code");
    // The time code may cross a block.
    g.time_code = field(c, 25, "time_code", rules.time_code());
    g.closed_gop = field(c, 1, "closed_gop");
    g.broken_link = field(c, 1, "broken_link");
    return g;
}

struct PictureHeader {
    uint32_t temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0;
};

template <class Reader>
PictureHeader picture_header(Syntax<Reader>& c) {
    PictureHeader p;
    field(c, 8, "picture_start_code");
    p.temporal_reference = field(c, 10, "temporal_reference");
    p.picture_coding_type = field(c, 3, "picture_coding_type");
    p.vbv_delay = field(c, 16, "vbv_delay");
    if (p.picture_coding_type == 2 || p.picture_coding_type == 3) {
        field(c, 1, "full_pel_forward_vector");
        field(c, 3, "forward_f_code");
    }
    if (p.picture_coding_type == 3) {
        field(c, 1, "full_pel_backward_vector");
        field(c, 3, "backward_f_code");
    }
    while (peek_bits(c.reader, 1) == 1) {
        field(c, 1, "extra_bit_picture");
        field(c, 8, "extra_information_picture");
    }
    field(c, 1, "extra_bit_picture");
    return p;
}

struct PictureCodingExtension {
    uint32_t intra_dc_precision = 0, picture_structure = 0, top_field_first = 0, frame_pred_frame_dct = 0;
    uint32_t concealment_motion_vectors = 0, q_scale_type = 0, intra_vlc_format = 0, alternate_scan = 0;
    uint32_t repeat_first_field = 0, chroma_420_type = 0, progressive_frame = 0, composite_display_flag = 0;
};

template <class Reader, class Rules>
PictureCodingExtension picture_coding_extension(Syntax<Reader>& c, Rules& rules) {
    PictureCodingExtension e;
    field(c, 4, "extension_start_code_identifier");
    field(c, 4, "f_code[0][0]");
    field(c, 4, "f_code[0][1]");
    field(c, 4, "f_code[1][0]");
    field(c, 4, "f_code[1][1]");
    e.intra_dc_precision = field(c, 2, "intra_dc_precision");
    e.picture_structure = field(c, 2, "picture_structure");
    e.top_field_first = field(c, 1, "top_field_first", rules.top_field_first(e));
    e.frame_pred_frame_dct = field(c, 1, "frame_pred_frame_dct");
    e.concealment_motion_vectors = field(c, 1, "concealment_motion_vectors");
    e.q_scale_type = field(c, 1, "q_scale_type");
    e.intra_vlc_format = field(c, 1, "intra_vlc_format");
    e.alternate_scan = field(c, 1, "alternate_scan");
    e.repeat_first_field = field(c, 1, "repeat_first_field", rules.repeat_first_field(e));
    e.chroma_420_type = field(c, 1, "chroma_420_type", rules.chroma_420_type(e));
    e.progressive_frame = field(c, 1, "progressive_frame", rules.progressive_frame(e));
    rules.flags_read(e);
    e.composite_display_flag = field(c, 1, "composite_display_flag");
    if (e.composite_display_flag) {
        field(c, 1, "v_axis");
        field(c, 3, "field_sequence");
        field(c, 1, "sub_carrier");
        field(c, 7, "burst_amplitude");
        field(c, 8, "sub_carrier_phase");
    }
    return e;
}

template <class Reader>
void quant_matrix_extension(Syntax<Reader>& c) {
    field(c, 4, "extension_start_code_identifier");
    if (field(c, 1, "load_intra_quantiser_matrix")) fields(c, 64, 8, "intra_quantiser_matrix");
    if (field(c, 1, "load_non_intra_quantiser_matrix")) fields(c, 64, 8, "non_intra_quantiser_matrix");
    if (field(c, 1, "load_chroma_intra_quantiser_matrix")) fields(c, 64, 8, "chroma_intra_quantiser_matrix");
    if (field(c, 1, "load_chroma_non_intra_quantiser_matrix")) fields(c, 64, 8, "chroma_non_intra_quantiser_matrix");
}

// number_of_frame_centre_offsets: what the picture displays, from the sequence extension and the
// picture coding extension read before it.
constexpr int frame_centre_offsets(uint32_t progressive_sequence, uint32_t picture_structure, uint32_t top_field_first,
                                   uint32_t repeat_first_field) {
    if (progressive_sequence == 1) return repeat_first_field ? (top_field_first ? 3 : 2) : 1;
    if (picture_structure != frame_picture) return 1;
    return repeat_first_field ? 3 : 2;
}

template <class Reader>
void picture_display_extension(Syntax<Reader>& c, int offsets) {
    field(c, 4, "extension_start_code_identifier");
    for (int i = 0; i < offsets; ++i) {
        field(c, 16, "frame_centre_horizontal_offset");
        field(c, 1, "marker_bit");
        field(c, 16, "frame_centre_vertical_offset");
        field(c, 1, "marker_bit");
    }
}

template <class Reader>
void picture_spatial_scalable_extension(Syntax<Reader>& c) {
    field(c, 4, "extension_start_code_identifier");
    field(c, 10, "lower_layer_temporal_reference");
    field(c, 1, "marker_bit");
    field(c, 15, "lower_layer_horizontal_offset");
    field(c, 1, "marker_bit");
    field(c, 15, "lower_layer_vertical_offset");
    field(c, 2, "spatial_temporal_weight_code_table_index");
    field(c, 1, "lower_layer_progressive_frame");
    field(c, 1, "lower_layer_deinterlaced_field_select");
}

template <class Reader>
void picture_temporal_scalable_extension(Syntax<Reader>& c) {
    field(c, 4, "extension_start_code_identifier");
    field(c, 2, "reference_select_code");
    field(c, 10, "forward_temporal_reference");
    field(c, 1, "marker_bit");
    field(c, 10, "backward_temporal_reference");
}

// The slice header up to its macroblocks, which are not decoded. vertical_size_value is the
// sequence header's; data_partitioning: a sequence scalable extension with scalable_mode 0.
template <class Reader>
void slice_header(Syntax<Reader>& c, uint32_t vertical_size_value, bool data_partitioning) {
    field(c, 8, "slice_start_code");
    if (vertical_size_value > 2800) field(c, 3, "slice_vertical_position_extension");
    if (data_partitioning) field(c, 7, "priority_breakpoint");
    field(c, 5, "quantiser_scale_code");
    if (peek_bits(c.reader, 1) == 1) {
        field(c, 1, "intra_slice_flag");
        field(c, 1, "intra_slice");
        field(c, 7, "reserved_bits");
        while (peek_bits(c.reader, 1) == 1) {
            field(c, 1, "extra_bit_slice");
            field(c, 8, "extra_information_slice");
        }
    }
    field(c, 1, "extra_bit_slice");
}

}  // namespace mpeg2
