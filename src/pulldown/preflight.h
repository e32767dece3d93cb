// The checks before a pull-down job: what the first megabyte of the input says, and the reasons a
// job asked of it would fail or make a stream that breaks MPEG-2's rules. Reasons are values; a host
// words them. The script functions do not call this: they run any job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <optional>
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

// The flags of one MPEG-2 picture, in coding order.
struct PictureFlags {
    uint32_t group = 0;  // how many groups of pictures came before it
    uint32_t temporal_reference = 0;
    uint32_t picture_structure = 3, top_field_first = 0, repeat_first_field = 0, progressive_frame = 0;
    uint32_t frame_pred_frame_dct = 1;
    uint32_t frame_rate_code = 0;  // of its sequence
};

// The first sequence header and extension, and the pictures whose coding extension lies in the
// first megabyte. Only the headers wholly inside that megabyte are read; what lies beyond is not.
struct FirstHeaders {
    bool sequence = false;  // the first start code is a sequence header, or one follows video cut mid-stream
    // Video cut mid-stream: the bytes and pictures before its first sequence header, which the
    // values below come after. The script functions refuse such a stream; plughost edits it.
    uint64_t lead_bytes = 0;
    int lead_pictures = 0;
    Content content = Content::unread;
    bool mpeg2 = false;     // a sequence extension follows the sequence header
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    uint32_t aspect_ratio_information = 0, frame_rate_code = 0;
    bool progressive_sequence = false;
    int pictures = 0;
    int interlaced_pictures = 0;  // progressive_frame = 0
    int repeating_pictures = 0;   // repeat_first_field = 1
    std::vector<PictureFlags> picture_flags;  // of the counted pictures
    int groups = 0;
    bool time_codes = false;   // a group's time_code is not all zero
    std::optional<uint32_t> first_time_code;  // the first group's, its 25 bits
    bool interrupted = false;  // the read was asked to stop before it was done
};

inline constexpr size_t first_headers_span = 1 << 20;

// Reads at most first_headers_span bytes (of the video inside a program or transport stream when
// kind says so); *interrupt set to non-zero stops the read early.
FirstHeaders read_first_headers(const char* path, const std::atomic<int>* interrupt = nullptr,
                                container::Kind kind = container::Kind::elementary, container::VideoChoice video = {});

// The frame_rate_code of the film the pictures read show through soft pull-down: every one a
// progressive frame picture, the fields (or frames) shown keeping to the cadence from that rate to
// the stream's (3:2 from 23.976 at 29.97); none when they do not.
std::optional<uint32_t> film_rate(const FirstHeaders& h);
bool soft_film(const FirstHeaders& h);

// A display ratio by name, as a user asks for it.
enum class DisplayRatio : uint8_t { none, square, four_three, sixteen_nine, two_21_one };

// The aspect_ratio_information that gives the ratio: MPEG-2's display ratio, or for MPEG-1 the pixel
// shape that gives it on the stream's lines (525 or 625); 0 when MPEG-1 has none.
uint32_t aspect_code_for(DisplayRatio ratio, const FirstHeaders* headers);

// What the job asks.
struct JobRequest {
    bool pulldown = false, remove_pulldown = false, timecodes = false;
    Force progressive_sequence = Force::keep;
    std::string frame_rate;  // the text the job is given
    FieldOrder field_order = FieldOrder::keep;
    Force progressive_frame = Force::keep;
    DisplayRatio aspect_ratio = DisplayRatio::none;  // an aspect asked for by its display ratio
    bool rate_from_preset = false;  // the frame rate is the main job's 29.97, not one given
};

enum class ReasonCode : uint8_t {
    both_pulldown,         // pull-down added and removed at once
    no_video_sequence,     // the file does not begin with a sequence header (content says what it is)
    mpeg1_pulldown,        // MPEG-1 pictures have no pull-down flags
    not_film_rate,         // the main job's 3:2 on a stream not at 23.976 (frame_rate_code, rates)
    interlaced,            // pull-down on interlaced pictures (count of pictures)
    repeats_fields,        // pull-down on a stream that already repeats fields (count of pictures)
    target_rate,           // pull-down to a rate no cadence reaches from the stream's (frame_rate_code, rates)
    progressive_sequence,  // pull-down that leaves progressive_sequence set (forced: by the job)
    top_first_progressive, // top_field_first 1 without a repeat in a progressive sequence (count)
    repeat_interlaced,     // repeat_first_field on a picture with progressive_frame 0 (count)
    field_pictures,        // pull-down on field pictures, which repeat no field (count)
    mpeg1_aspect,          // a display ratio MPEG-1 has no writable pixel shape for (aspect_code: its code, or 0)
    interlaced_in_progressive_sequence,  // progressive_frame 0 asked for in a progressive sequence
    progressive_not_frame_coded,  // progressive_frame 1 asked for on field pictures or frame_pred_frame_dct 0 (count)
};

struct Reason {
    ReasonCode code;
    Content content = Content::video_sequence;
    uint32_t frame_rate_code = 0;
    int count = 0, pictures = 0;  // count of the first pictures; 0 pictures: every picture
    bool forced = false;
    uint32_t aspect_code = 0;
    std::vector<uint32_t> rates{};  // the frame_rate_codes pull-down reaches from the stream's rate
};

// The frame_rate_codes a cadence reaches from a rate: fields repeated up to 30 pictures a second,
// frames repeated at 50, 59.94 and 60 (in a progressive sequence only).
std::vector<uint32_t> pulldown_rates(uint32_t from_frame_rate_code, bool progressive_sequence);

// The reasons to refuse a job, in the order a host shows them; none when it may run. headers is
// null when the input could not be read ahead (a pipe, or a file the editor will report).
std::vector<Reason> preflight(const JobRequest& job, const FirstHeaders* headers);

}  // namespace pulldown
