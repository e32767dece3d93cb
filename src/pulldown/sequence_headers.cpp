// Sequence-level headers: the frame rate and aspect ratio of every sequence header, the
// progressive_sequence flag, and the time codes of the groups of pictures.
#include "pulldown/display_time.h"
#include "pulldown/headers.h"

namespace pulldown {

uint32_t frame_rate_code(double rate) {
    // Exact comparisons: the values the texts "23.976", "24", ... read as.
    if (rate == 23.976) return 1;
    if (rate == 24.0) return 2;
    if (rate == 25.0) return 3;
    if (rate == 29.97) return 4;
    if (rate == 30.0) return 5;
    if (rate == 50.0) return 6;
    if (rate == 59.94) return 7;
    if (rate == 60.0) return 8;
    return 0;
}

uint32_t aspect_ratio_bits(int32_t code) { return code >= 1 && code <= 4 ? static_cast<uint32_t>(code) : 0; }

namespace {

// Any other rate keeps each sequence's own code.
Rewrite frame_rate_rewrite(const Settings& s) {
    if (const uint32_t code = frame_rate_code(s.frame_rate)) return code;
    return std::nullopt;
}

Rewrite aspect_ratio_rewrite(const Settings& s) {
    if (s.aspect_code > 0) return aspect_ratio_bits(s.aspect_code);
    return std::nullopt;
}

Rewrite forced_value(Force f) {
    if (f == Force::set) return 1;
    if (f == Force::clear) return 0;
    return std::nullopt;
}

// The display time of the pictures before the group, at the rate of its own sequence; a sequence
// whose code has no rate keeps its time codes.
Rewrite time_code_rewrite(const Settings& s, const StreamValues& v) {
    if (!s.rewrite_timecode || field_ticks(v.frame_rate_code) == 0) return std::nullopt;
    return time_code_value(frames_in(v.display_ticks, v.frame_rate_code), v.frame_rate_code, s.drop_frame);
}

}  // namespace

void sequence_header(PulldownJob& job) {
    BitCursor& c = job.cursor;
    const Settings& s = job.settings;
    SequenceHeaderValues v;
    read_bits(c, 8);                                          // sequence_header_code value
    v.horizontal_size_value = read_bits(c, 12);               // horizontal_size_value
    job.values.vertical_size_value = v.vertical_size_value =  // vertical_size_value
        read_bits(c, 12);
    // Both 4-bit fields lie in the header's eighth byte, so each write stays inside one byte.
    v.aspect_ratio_information =                              // aspect_ratio_information
        read_or_replace_field(job, 4, aspect_ratio_rewrite(s));
    v.frame_rate_code =                                       // frame_rate_code
        read_or_replace_field(job, 4, frame_rate_rewrite(s));
    job.values.frame_rate_code = v.frame_rate_code.written;
    if (!job.values.first_frame_rate_code) job.values.first_frame_rate_code = v.frame_rate_code.stream;
    read_bits(c, 18);                                         // bit_rate_value
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 10);                                         // vbv_buffer_size_value
    read_bits(c, 1);                                          // constrained_parameters_flag
    if (read_bits(c, 1))                                      // load_intra_quantiser_matrix
        for (int i = 0; i < 64; ++i) read_bits(c, 8);         //   intra_quantiser_matrix
    if (read_bits(c, 1))                                      // load_non_intra_quantiser_matrix
        for (int i = 0; i < 64; ++i) read_bits(c, 8);         //   non_intra_quantiser_matrix
    if (job.observer && !c.failure) job.observer->sequence_header(v);
    advance_or_finish(job);
}

void sequence_extension(PulldownJob& job) {
    BitCursor& c = job.cursor;
    const Settings& s = job.settings;
    read_bits(c, 4);                                          // extension_start_code_identifier
    read_bits(c, 8);                                          // profile_and_level_indication
    const FieldValue progressive_sequence =                   // progressive_sequence
        read_or_replace_field(job, 1, forced_value(s.progressive_sequence));
    job.values.progressive_sequence = progressive_sequence.written;
    read_bits(c, 2);                                          // chroma_format
    read_bits(c, 2);                                          // horizontal_size_extension
    read_bits(c, 2);                                          // vertical_size_extension
    read_bits(c, 12);                                         // bit_rate_extension
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 8);                                          // vbv_buffer_size_extension
    read_bits(c, 1);                                          // low_delay
    read_bits(c, 2);                                          // frame_rate_extension_n
    read_bits(c, 5);                                          // frame_rate_extension_d
    if (job.observer && !c.failure) job.observer->sequence_extension(progressive_sequence);
    advance_or_finish(job);
}

void sequence_display_extension(PulldownJob& job) {
    BitCursor& c = job.cursor;
    read_bits(c, 4);                                          // extension_start_code_identifier
    read_bits(c, 3);                                          // video_format
    if (read_bits(c, 1)) {                                    // colour_description
        read_bits(c, 8);                                      //   colour_primaries
        read_bits(c, 8);                                      //   transfer_characteristics
        read_bits(c, 8);                                      //   matrix_coefficients
    }
    read_bits(c, 14);                                         // display_horizontal_size
    read_bits(c, 1);                                          // marker_bit
    read_bits(c, 14);                                         // display_vertical_size
    advance_or_finish(job);
}

void sequence_scalable_extension(PulldownJob& job) {
    BitCursor& c = job.cursor;
    job.values.scalable_extension_seen = true;
    read_bits(c, 4);                                          // extension_start_code_identifier
    const uint32_t scalable_mode = read_bits(c, 2);           // scalable_mode
    job.values.scalable_mode = scalable_mode;
    read_bits(c, 4);                                          // layer_id
    if (scalable_mode == 1) {                                 // spatial scalability
        read_bits(c, 14);                                     //   lower_layer_prediction_horizontal_size
        read_bits(c, 1);                                      //   marker_bit
        read_bits(c, 14);                                     //   lower_layer_prediction_vertical_size
        read_bits(c, 5);                                      //   horizontal_subsampling_factor_m
        read_bits(c, 5);                                      //   horizontal_subsampling_factor_n
        read_bits(c, 5);                                      //   vertical_subsampling_factor_m
        read_bits(c, 5);                                      //   vertical_subsampling_factor_n
    }
    if (scalable_mode == 3) {                                 // temporal scalability
        if (read_bits(c, 1))                                  //   picture_mux_enable
            read_bits(c, 1);                                  //     mux_to_progressive_sequence
        read_bits(c, 3);                                      //   picture_mux_order
        read_bits(c, 3);                                      //   picture_mux_factor
    }
    advance_or_finish(job);
}

void group_of_pictures_header(PulldownJob& job) {
    BitCursor& c = job.cursor;
    const Settings& s = job.settings;
    read_bits(c, 8);                                          // group_start_code value
    if (c.failure) return;
    JobProgress& p = job.progress;
    p.gops_done.store(p.gops_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    job.values.gop_start_frames = p.frames_done.load(std::memory_order_relaxed);
    GroupOfPicturesValues v;
    v.time_code =                                             // time_code, may cross a block
        read_or_replace_field(job, 25, time_code_rewrite(s, job.values));
    v.closed_gop = read_bits(c, 1);                           // closed_gop
    v.broken_link = read_bits(c, 1);                          // broken_link
    if (job.observer && !c.failure) job.observer->group_of_pictures_header(v);
    advance_or_finish(job);
}

}  // namespace pulldown
