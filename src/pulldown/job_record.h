// The one pull-down job: settings, statistics, the stream cursor and the per-stream values of the
// walker and the header handlers.
#pragma once

#include <atomic>
#include <cstdint>

#include "pulldown/bitstream.h"

namespace pulldown {

// Where the worker's reports go; the library sends them to the host.
struct HostOutput {
    void (*set_variable)(const char* name, const char* value);
    void (*trigger)(const char* group, const char* item);
};

// The host's services as the binding gives them.
extern const HostOutput host_output;

constexpr int path_capacity = 256;  // 255 characters and a zero

struct PulldownJob {
    // Settings: written only while no worker runs.
    char input_path[path_capacity] = {};
    char output_path[path_capacity] = {};
    bool path_too_long = false;  // a path given did not fit its field; the job is refused
    double frame_rate = 0;
    bool remove_pulldown = false;
    bool apply_pulldown = false;
    int32_t field_order_mode = 0;
    int32_t rewrite_timecode = 0;
    int32_t progressive_sequence_mode = 3;
    int32_t progressive_frame_mode = 0;
    bool drop_frame = false;
    int32_t aspect_code = 0;
    std::atomic<int32_t> cancel_requested{0};

    // Statistics: written by the worker, read by the host's thread at any time.
    std::atomic<double> frames_done{0};
    std::atomic<int32_t> gops_done{0};
    std::atomic<double> average_bit_rate{0};
    int64_t started_at = 0;
    int64_t finished_at = 0;

    BitCursor stream;

    // Walker state.
    bool has_sequence_extension = false;

    // Sequence-level values the picture-level handlers need.
    uint32_t vertical_size_value = 0;
    uint32_t progressive_sequence = 0;
    bool scalable_extension_seen = false;
    uint32_t scalable_mode = 0;
    double gop_start_frames = 0;

    // Picture-level values.
    uint32_t temporal_reference = 0;
    uint32_t picture_structure = 0;
    uint32_t repeat_first_field = 0;

    const HostOutput* host = &host_output;
};

// SETPULLDOWN's steps on the record: paths, reset, frame rate and the five numbers.
void configure_job(PulldownJob& job, const char* input_path, const char* output_path, const char* frame_rate,
                   int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                   int32_t progressive_frame);
// DOPULLDOWN's arguments: they only ever set.
void apply_start_arguments(PulldownJob& job, int32_t drop_frame, int32_t aspect_code, int32_t pulldown);

// The leading decimal number of a text as the C library reads it in the "C" locale; 0 if none.
double text_to_double(const char* text);

// The worker's whole work, on the calling thread: walks the stream and ends the job however it
// ends (reports, closes the files, triggers the timer item). Nothing is thrown out of it.
void run_walk(PulldownJob& job) noexcept;

}  // namespace pulldown
