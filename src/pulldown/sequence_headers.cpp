// Sequence-level headers: the frame rate and aspect ratio of every sequence header, the
// progressive_sequence flag, and the time codes of the groups of pictures.
#include "pulldown/display_time.h"
#include "pulldown/headers.h"

#include "mpeg2/frame_rates.h"

namespace pulldown {

uint32_t frame_rate_code(double rate) {
    // Exact comparisons: the values the texts "23.976", "24", ... read as.
    for (const mpeg2::FrameRate& r : mpeg2::frame_rates)
        if (r.num && r.nominal == rate) return r.code;
    return 0;
}

uint32_t aspect_ratio_bits(int32_t code) { return code >= 1 && code <= 4 ? static_cast<uint32_t>(code) : 0; }

namespace {

// Any other rate keeps each sequence's own code.
mpeg2::Rewrite frame_rate_rewrite(const Settings& s) {
    if (const uint32_t code = frame_rate_code(s.frame_rate)) return code;
    return std::nullopt;
}

mpeg2::Rewrite aspect_ratio_rewrite(const Settings& s) {
    if (s.aspect_code > 0) return aspect_ratio_bits(s.aspect_code);
    return std::nullopt;
}

mpeg2::Rewrite forced_value(Force f) {
    if (f == Force::set) return 1;
    if (f == Force::clear) return 0;
    return std::nullopt;
}

// The display time of the pictures before the group, at the rate of its own sequence; a sequence
// whose code has no rate keeps its time codes.
mpeg2::Rewrite time_code_rewrite(const Settings& s, const StreamValues& v) {
    if (!s.rewrite_timecode || field_ticks(v.frame_rate_code) == 0) return std::nullopt;
    return time_code_value(frames_in(v.display_ticks, v.frame_rate_code), v.frame_rate_code, s.drop_frame);
}

}  // namespace

void sequence_header(PulldownJob& job) {
    Syntax c = syntax(job);
    const Settings& s = job.settings;
    field(c, 8, "sequence_header_code");
    field(c, 12, "horizontal_size_value");
    job.values.vertical_size_value = field(c, 12, "vertical_size_value");
    // Both 4-bit fields lie in the header's eighth byte, so each write stays inside one byte.
    field(c, 4, "aspect_ratio_information", aspect_ratio_rewrite(s));
    if (!job.values.first_frame_rate_code) job.values.first_frame_rate_code = peek_bits(job.cursor, 4);
    job.values.frame_rate_code = field(c, 4, "frame_rate_code", frame_rate_rewrite(s));
    field(c, 18, "bit_rate_value");
    field(c, 1, "marker_bit");
    field(c, 10, "vbv_buffer_size_value");
    field(c, 1, "constrained_parameters_flag");
    if (field(c, 1, "load_intra_quantiser_matrix")) fields(c, 64, 8, "intra_quantiser_matrix");
    if (field(c, 1, "load_non_intra_quantiser_matrix")) fields(c, 64, 8, "non_intra_quantiser_matrix");
    tell(job, Header::sequence_header);
    advance_or_finish(job);
}

void sequence_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    const Settings& s = job.settings;
    field(c, 4, "extension_start_code_identifier");
    field(c, 8, "profile_and_level_indication");
    job.values.progressive_sequence = field(c, 1, "progressive_sequence", forced_value(s.progressive_sequence));
    field(c, 2, "chroma_format");
    field(c, 2, "horizontal_size_extension");
    field(c, 2, "vertical_size_extension");
    field(c, 12, "bit_rate_extension");
    field(c, 1, "marker_bit");
    field(c, 8, "vbv_buffer_size_extension");
    field(c, 1, "low_delay");
    field(c, 2, "frame_rate_extension_n");
    field(c, 5, "frame_rate_extension_d");
    tell(job, Header::sequence_extension);
    advance_or_finish(job);
}

void sequence_display_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    field(c, 4, "extension_start_code_identifier");
    field(c, 3, "video_format");
    if (field(c, 1, "colour_description")) {
        field(c, 8, "colour_primaries");
        field(c, 8, "transfer_characteristics");
        field(c, 8, "matrix_coefficients");
    }
    field(c, 14, "display_horizontal_size");
    field(c, 1, "marker_bit");
    field(c, 14, "display_vertical_size");
    tell(job, Header::sequence_display_extension);
    advance_or_finish(job);
}

void sequence_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    job.values.scalable_extension_seen = true;
    field(c, 4, "extension_start_code_identifier");
    const uint32_t scalable_mode = job.values.scalable_mode = field(c, 2, "scalable_mode");
    field(c, 4, "layer_id");
    if (scalable_mode == 1) {  // spatial scalability
        field(c, 14, "lower_layer_prediction_horizontal_size");
        field(c, 1, "marker_bit");
        field(c, 14, "lower_layer_prediction_vertical_size");
        field(c, 5, "horizontal_subsampling_factor_m");
        field(c, 5, "horizontal_subsampling_factor_n");
        field(c, 5, "vertical_subsampling_factor_m");
        field(c, 5, "vertical_subsampling_factor_n");
    }
    if (scalable_mode == 3) {  // temporal scalability
        if (field(c, 1, "picture_mux_enable")) field(c, 1, "mux_to_progressive_sequence");
        field(c, 3, "picture_mux_order");
        field(c, 3, "picture_mux_factor");
    }
    tell(job, Header::sequence_scalable_extension);
    advance_or_finish(job);
}

void group_of_pictures_header(PulldownJob& job) {
    Syntax c = syntax(job);
    const Settings& s = job.settings;
    field(c, 8, "group_start_code");
    if (failed(job.cursor)) return;
    JobProgress& p = job.progress;
    p.gops_done.store(p.gops_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    job.values.gop_start_frames = p.frames_done.load(std::memory_order_relaxed);
    // The time code may cross a block.
    field(c, 25, "time_code", time_code_rewrite(s, job.values));
    field(c, 1, "closed_gop");
    field(c, 1, "broken_link");
    tell(job, Header::group_of_pictures_header);
    advance_or_finish(job);
}

}  // namespace pulldown
