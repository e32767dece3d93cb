// What the editor tests read of a stream, through the tests' one MPEG reader (support/mpeg_syntax.h): it
// finds start codes and reads the few header fields the editor may rewrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace e2e {

struct StartCode {
    size_t offset;  // of the first byte of the 00 00 01 prefix
    uint8_t value;
};
std::vector<StartCode> start_codes(std::span<const uint8_t> bytes);

struct SequenceHeader {
    size_t offset;
    unsigned aspect_ratio_information;  // 4 bits
    unsigned frame_rate_code;           // 4 bits
};

struct Gop {
    size_t offset;
    uint32_t time_code;        // the 25-bit field
    uint32_t pictures_before;  // picture coding extensions before this header
    uint64_t fields_before;    // fields shown by every picture before this header, as the stream has them
    unsigned frame_rate_code;  // of the sequence the group is in
};

// One picture coding extension, with the picture header before it.
struct Picture {
    size_t offset;  // of the extension's start code
    unsigned temporal_reference;
    uint32_t display_index;  // pictures_before of its group + temporal_reference
    bool top_field_first, repeat_first_field, chroma_420_type, progressive_frame;
    unsigned picture_structure;
    bool frame_pred_frame_dct;
    unsigned frame_rate_code;   // of its sequence
    bool progressive_sequence;  // of its sequence
};

struct Stream {
    std::vector<StartCode> codes;
    std::vector<SequenceHeader> sequence_headers;
    std::vector<size_t> sequence_extensions;    // offsets
    std::vector<bool> progressive_sequence;     // one per sequence extension
    std::vector<Gop> gops;
    std::vector<Picture> pictures;              // coded order
    size_t picture_headers = 0;
    size_t mpeg1_pictures = 0;  // picture headers of sequences without a sequence extension
    // The display time of every picture, from the fields it shows at its sequence's rate as written
    // (23.976, 29.97); pictures of a sequence without a rate count nothing.
    long double seconds = 0;
};
Stream read_stream(std::span<const uint8_t> bytes);

// "hh:mm:ss:pp", with a leading "drop " when the drop_frame_flag is set.
std::string time_code_text(uint32_t time_code);

// The bits of a stream that a header rewrite may touch, per byte: frame_rate_code (and, with
// aspect, aspect_ratio_information), progressive_sequence, the time codes, and the four picture flags.
std::vector<uint8_t> rewritable_bits(std::span<const uint8_t> bytes, bool aspect);

}  // namespace e2e
