// The names of the fields the header handlers read, as ISO/IEC 13818-2 spells them. A field is named
// by a FieldName made from its text while the program compiles: a name that is not in this list (a
// typo) does not compile, wherever it is written, in a handler or by a reader of the handlers' log.
#pragma once

#include <cstdint>
#include <string_view>

namespace mpeg2 {

// By header, in the order of the syntax; a name a later header shares is listed once, where it
// first comes. A field added to a handler is added here.
inline constexpr std::string_view field_names[] = {
    // sequence_header
    "sequence_header_code", "horizontal_size_value", "vertical_size_value", "aspect_ratio_information",
    "frame_rate_code", "bit_rate_value", "marker_bit", "vbv_buffer_size_value", "constrained_parameters_flag",
    "load_intra_quantiser_matrix", "intra_quantiser_matrix", "load_non_intra_quantiser_matrix",
    "non_intra_quantiser_matrix",
    // sequence_extension
    "extension_start_code_identifier", "profile_and_level_indication", "progressive_sequence",
    "chroma_format", "horizontal_size_extension", "vertical_size_extension", "bit_rate_extension",
    "vbv_buffer_size_extension", "low_delay", "frame_rate_extension_n", "frame_rate_extension_d",
    // sequence_display_extension
    "video_format", "colour_description", "colour_primaries", "transfer_characteristics",
    "matrix_coefficients", "display_horizontal_size", "display_vertical_size",
    // sequence_scalable_extension
    "scalable_mode", "layer_id", "lower_layer_prediction_horizontal_size",
    "lower_layer_prediction_vertical_size", "horizontal_subsampling_factor_m",
    "horizontal_subsampling_factor_n", "vertical_subsampling_factor_m", "vertical_subsampling_factor_n",
    "picture_mux_enable", "mux_to_progressive_sequence", "picture_mux_order", "picture_mux_factor",
    // group_of_pictures_header
    "group_start_code", "time_code", "closed_gop", "broken_link",
    // picture_header
    "picture_start_code", "temporal_reference", "picture_coding_type", "vbv_delay", "full_pel_forward_vector",
    "forward_f_code", "full_pel_backward_vector", "backward_f_code", "extra_bit_picture",
    "extra_information_picture",
    // picture_coding_extension
    "f_code[0][0]", "f_code[0][1]", "f_code[1][0]", "f_code[1][1]", "f_code", "intra_dc_precision",
    "picture_structure", "top_field_first", "frame_pred_frame_dct", "concealment_motion_vectors",
    "q_scale_type", "intra_vlc_format", "alternate_scan", "repeat_first_field", "chroma_420_type",
    "progressive_frame", "composite_display_flag", "v_axis", "field_sequence", "sub_carrier",
    "burst_amplitude", "sub_carrier_phase",
    // quant_matrix_extension
    "load_chroma_intra_quantiser_matrix", "chroma_intra_quantiser_matrix",
    "load_chroma_non_intra_quantiser_matrix", "chroma_non_intra_quantiser_matrix",
    // picture_display_extension
    "frame_centre_horizontal_offset", "frame_centre_vertical_offset",
    // picture_spatial_scalable_extension
    "lower_layer_temporal_reference", "lower_layer_horizontal_offset", "lower_layer_vertical_offset",
    "spatial_temporal_weight_code_table_index", "lower_layer_progressive_frame",
    "lower_layer_deinterlaced_field_select",
    // picture_temporal_scalable_extension
    "reference_select_code", "forward_temporal_reference", "backward_temporal_reference",
    // slice
    "slice_start_code", "slice_vertical_position_extension", "priority_breakpoint", "quantiser_scale_code",
    "intra_slice_flag", "intra_slice", "reserved_bits", "extra_bit_slice", "extra_information_slice",
};

// Called only where a FieldName is made of a text that is not a field name: the compiler names it
// in its error.
void not_a_field_name_of_the_syntax();

class FieldName {
public:
    constexpr FieldName() = default;
    consteval FieldName(const char* text) : index_(index_of(text)) {}
    constexpr std::string_view text() const { return field_names[index_]; }
    // For printing: every name is a string literal, so its text ends in a zero.
    constexpr const char* c_str() const { return field_names[index_].data(); }
    constexpr bool operator==(const FieldName&) const = default;

private:
    static consteval uint16_t index_of(std::string_view text) {
        for (uint16_t i = 0; i < std::size(field_names); ++i)
            if (field_names[i] == text) return i;
        not_a_field_name_of_the_syntax();
        return 0;
    }
    uint16_t index_ = 0;
};

}  // namespace mpeg2
