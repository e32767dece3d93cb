// The checks before a pull-down job: what the first megabyte of the input says, read by the
// editor's own walk, and the reasons a job asked of it would fail or make a stream decoders reject.
// Reasons are values; a host words them. The script functions do not call this: they run any job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pulldown/job_record.h"

namespace pulldown {

// What a file holds when it does not begin with a sequence header, from its first bytes.
enum class Content : uint8_t {
    unread,          // the file could not be opened
    video_sequence,  // it does
    empty,
    wav,
    avi,
    mp4,
    matroska,
    transport_stream,
    program_stream,
    text,
    video_not_at_sequence,  // MPEG video start codes, but not a sequence header first
    no_video_sequence,
};

// The first sequence header and extension, and the flags of the pictures whose coding extension
// lies in the first megabyte.
struct FirstHeaders {
    bool sequence = false;  // the first start code is a sequence header
    Content content = Content::unread;
    bool mpeg2 = false;     // a sequence extension follows the sequence header
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    uint32_t aspect_ratio_information = 0, frame_rate_code = 0;
    bool progressive_sequence = false;
    int pictures = 0;
    int interlaced_pictures = 0;  // progressive_frame = 0
    int repeating_pictures = 0;   // repeat_first_field = 1
};

inline constexpr size_t first_headers_span = 1 << 20;

// kind and stream: the video inside a program or transport stream (container::Kind).
FirstHeaders read_first_headers(const char* path, container::Kind kind = container::Kind::elementary, int stream = 0);

// What the job asks.
struct JobRequest {
    bool pulldown = false, remove_pulldown = false, timecodes = false;
    Force progressive_sequence = Force::keep;
    std::string frame_rate;  // the text the job is given
};

enum class ReasonCode : uint8_t {
    both_pulldown,         // pull-down added and removed at once
    no_video_sequence,     // the file does not begin with a sequence header (content says what it is)
    mpeg1_pulldown,        // MPEG-1 pictures have no pull-down flags
    mpeg1_timecodes,       // the editor counts no MPEG-1 pictures for time codes
    not_film_rate,         // pull-down on a stream not at 23.976 (frame_rate_code)
    interlaced,            // pull-down on interlaced pictures (count of pictures)
    repeats_fields,        // pull-down on a stream that already repeats fields (count of pictures)
    target_rate,           // pull-down to a rate other than 29.97
    progressive_sequence,  // pull-down that leaves progressive_sequence set (forced: by the job)
};

struct Reason {
    ReasonCode code;
    Content content = Content::video_sequence;
    uint32_t frame_rate_code = 0;
    int count = 0, pictures = 0;  // count of the first pictures
    bool forced = false;
};

// The reasons to refuse a job, in the order a host shows them; none when it may run. headers is
// null when the input could not be read ahead (a pipe, or a file the editor will report).
std::vector<Reason> preflight(const JobRequest& job, const FirstHeaders* headers);

}  // namespace pulldown
