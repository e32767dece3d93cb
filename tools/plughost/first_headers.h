// What plughost reads of a stream before it starts a job: the first sequence header and extension
// and the flags of the pictures in the first megabyte, read by the editor's own walk; or, when the
// file does not start with a sequence header, what the file looks like instead (from its bytes).
#pragma once

#include <cstdint>
#include <string>

namespace plughost {

struct StreamStart {
    bool sequence = false;      // the first start code is a sequence header
    std::string looks_like;     // without one: "a WAV file (audio)", "a text file", ...
    bool mpeg2 = false;         // a sequence extension follows the sequence header
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    uint32_t aspect_ratio_information = 0, frame_rate_code = 0;
    bool progressive_sequence = false;
    // Of the pictures whose coding extension lies in the first megabyte:
    int pictures = 0;
    int interlaced_pictures = 0;   // progressive_frame = 0
    int repeating_pictures = 0;    // repeat_first_field = 1
};

inline constexpr size_t first_headers_span = 1 << 20;

StreamStart read_stream_start(const std::string& path);

// "23.976", "25", "29.97", ... for a frame_rate_code; "" for a reserved one.
std::string frame_rate_text(uint32_t frame_rate_code);

}  // namespace plughost
