// The playing time of an MPEG-1 or MPEG-2 video elementary stream, counted from its own headers.
//
// GStreamer learns the duration of such a stream only by parsing it to its end through the media
// framework, which takes seconds on a long file and follows no repeated fields. Here the start-code
// scan of the shared MPEG-2 syntax passes the file once: every picture counts the fields it displays (MPEG-2:
// picture_structure, repeat_first_field, top_field_first and progressive_sequence; MPEG-1: one
// frame), at the frame rate of the sequence it belongs to. A soft-telecined stream thus gets the
// time it plays for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace probe {

// The headers of the first sequence, up to its first picture.
struct FirstSequence {
    uint32_t horizontal_size = 0, vertical_size = 0;  // with the sequence extension's high bits
    uint32_t aspect_ratio_information = 0;
    uint32_t frame_rate_code = 0;
    bool sequence_extension = false;  // MPEG-2
    uint32_t frame_rate_extension_n = 0, frame_rate_extension_d = 0;
    bool display_extension = false;
};

// What the count of a stream gives.
struct ElementaryTiming {
    int64_t pictures = 0;
    int64_t fields = 0;       // displayed fields, all sequences together
    double seconds = 0;       // each sequence's fields at its own frame rate
    int64_t slices = 0;       // slices behind a picture header: the pictures' coded data
    bool mpeg1_extensions = false;  // extension start codes in a stream whose first sequence is MPEG-1
    FirstSequence first;
};

// Large reads keep the system calls few; the buffer stays in the cache of one core.
constexpr size_t elementary_read_size = 256 * 1024;

// Counts the pictures of the elementary stream in the file, reading read_size bytes at a time.
// False when the file cannot be read, is not such a stream, holds no picture or names a frame
// rate that does not exist.
bool count_elementary_stream(const std::string& name, ElementaryTiming& timing,
                             size_t read_size = elementary_read_size);

}  // namespace probe
