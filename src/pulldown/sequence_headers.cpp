// Sequence-level headers: the frame rate and aspect ratio of every sequence header, the
// progressive_sequence flag, and the time codes of the groups of pictures.
#include "pulldown/headers.h"

#include "mpeg2/frame_rates.h"

namespace pulldown {

namespace {
// The codes the editor writes; a job at any other rate is refused.
constexpr uint32_t written_rate_codes[] = {1, 3, 4};
}  // namespace

uint32_t frame_rate_code(double rate) {
    for (uint32_t code : written_rate_codes)
        if (mpeg2::frame_rate(code).nominal == rate) return code;
    return 0;
}

uint32_t aspect_ratio_bits(int32_t code) { return code >= 1 && code <= 4 ? static_cast<uint32_t>(code) : 0; }

namespace {

// Only a 29.97 output that keeps or gains pull-down shows repeated fields; a job that removes it,
// or writes 23.976 or 25, displays each coded picture once.
bool shows_pulldown(const Settings& s) { return s.frame_rate == 29.97 && !s.remove_pulldown; }

Rewrite aspect_ratio_rewrite(const Settings& s) {
    if (s.aspect_code > 0) return aspect_ratio_bits(s.aspect_code);
    return std::nullopt;
}

Rewrite forced_value(Force f) {
    if (f == Force::set) return 1;
    if (f == Force::clear) return 0;
    return std::nullopt;
}

Rewrite time_code_rewrite(const Settings& s, double gop_start_frames) {
    if (!s.rewrite_timecode) return std::nullopt;
    return time_code_value(static_cast<int32_t>(gop_start_frames), s.frame_rate, s.drop_frame, shows_pulldown(s));
}

}  // namespace

uint32_t time_code_value(int32_t n, double rate, bool drop, bool pulldown_ratio) {
    const int64_t base = mpeg2::frame_rate(frame_rate_code(rate)).picture_base;
    if (base == 0) return 1u << 12;  // no picture base: only the marker bit
    // 3:2 pull-down shows five pictures for every four coded ones, counted per pair.
    const int64_t coded = n;
    const int64_t displayed = pulldown_ratio ? (5 * (coded / 2)) / 2 : coded;
    const int64_t pictures = displayed % base;
    const int64_t total_seconds = (displayed - pictures) / base;
    const int64_t seconds = total_seconds % 60;
    const int64_t total_minutes = (total_seconds - seconds) / 60;
    const int64_t minutes = total_minutes % 60;
    const int64_t total_hours = (total_minutes - minutes) / 60;
    const int64_t hours = total_hours % 24;
    return static_cast<uint32_t>((drop ? 1 : 0) * (1 << 24) + hours * (1 << 19) + minutes * (1 << 13) + (1 << 12) +
                                 seconds * (1 << 6) + pictures);
}

void sequence_header(PulldownJob& job) {
    Syntax c = syntax(job);
    const Settings& s = job.settings;
    field(c, 8, "sequence_header_code");
    field(c, 12, "horizontal_size_value");
    job.values.vertical_size_value = field(c, 12, "vertical_size_value");
    // Both 4-bit fields lie in the header's eighth byte, so each write stays inside one byte.
    field(c, 4, "aspect_ratio_information", aspect_ratio_rewrite(s));
    field(c, 4, "frame_rate_code", frame_rate_code(s.frame_rate));  // always written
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
    field(c, 25, "time_code", time_code_rewrite(s, job.values.gop_start_frames));
    field(c, 1, "closed_gop");
    field(c, 1, "broken_link");
    tell(job, Header::group_of_pictures_header);
    advance_or_finish(job);
}

}  // namespace pulldown
