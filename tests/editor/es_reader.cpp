/*
 * Finds the start codes of an MPEG video elementary stream and reads header fields at fixed bit
 * positions counted from the code's first byte. One scan, start_codes, feeds both public readers:
 * read_stream collects field values in stream order, and rewritable_bits marks the bits a job may
 * alter. Both use the same position constants, so an error in one shifts what is read and what is
 * permitted together. No state is kept between calls.
 */
#include "es_reader.h"

#include <cstdio>

namespace e2e {
namespace {

// Bit i (0 = most significant) of the bytes from offset on; 0 past the end.
unsigned bit_at(std::span<const uint8_t> bytes, size_t offset, size_t i) {
    // Bit 62 of a header, for example, is in byte 62 / 8 = 7 and is shifted down by 7 - 6 = 1.
    size_t at = offset + i / 8;
    return at < bytes.size() ? (bytes[at] >> (7 - i % 8)) & 1u : 0u;
}

// Reads most significant bit first. A header cut off by the end of the data yields zeros for its
// lost low bits; a count above 32 would push the top bits out.
uint32_t bits_at(std::span<const uint8_t> bytes, size_t offset, size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 1 | bit_at(bytes, offset, first + i);
    return v;
}

constexpr uint8_t picture_code = 0x00, sequence_code = 0xB3, extension_code = 0xB5, group_code = 0xB8;
constexpr unsigned sequence_extension_id = 1, picture_coding_extension_id = 8;

// Bit positions counted from the start code's first byte (the prefix takes bits 0 to 23, the value 24 to 31).
constexpr size_t after_value = 32;
// Sequence header: horizontal_size_value 12, vertical_size_value 12, then the two 4-bit codes.
constexpr size_t aspect_bit = after_value + 24, frame_rate_bit = aspect_bit + 4;
// Sequence extension: identifier 4, profile_and_level_indication 8, then progressive_sequence.
constexpr size_t progressive_sequence_bit = after_value + 4 + 8;
// Group of pictures header: time_code 25 bits right after the value.
constexpr size_t time_code_bit = after_value;
// Picture header: temporal_reference 10 bits after the value.
constexpr size_t temporal_reference_bit = after_value;
// Picture coding extension: identifier 4, f_code 16, intra_dc_precision 2, picture_structure 2,
// top_field_first, frame_pred_frame_dct, concealment_motion_vectors, q_scale_type, intra_vlc_format,
// alternate_scan, repeat_first_field, chroma_420_type, progressive_frame.
constexpr size_t top_field_first_bit = after_value + 4 + 16 + 2 + 2;
// Six on from top_field_first, past that flag and the five after it: bit 62, so progressive_frame,
// at 64, opens byte 8.
constexpr size_t repeat_first_field_bit = top_field_first_bit + 6;
constexpr size_t chroma_420_type_bit = repeat_first_field_bit + 1;
constexpr size_t progressive_frame_bit = chroma_420_type_bit + 1;

// Sets bits with OR, so several calls can mark one byte, and drops those past the end. Bit 62 with
// count 3 gives 0x03 in byte 7 and 0x80 in byte 8.
void allow(std::vector<uint8_t>& mask, size_t offset, size_t bit, size_t count) {
    for (size_t i = bit; i < bit + count; ++i)
        if (offset + i / 8 < mask.size()) mask[offset + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
}

}  // namespace

std::vector<StartCode> start_codes(std::span<const uint8_t> bytes) {
    std::vector<StartCode> codes;
    // Adding to i instead of subtracting from size() keeps an empty input from wrapping around. A
    // prefix without a value byte is not reported.
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            codes.push_back({i, bytes[i + 3]});
            // With the loop's own step this resumes at the value byte, which may itself be the
            // first zero of the next prefix.
            i += 2;
        }
    return codes;
}

Stream read_stream(std::span<const uint8_t> bytes) {
    Stream s;
    s.codes = start_codes(bytes);
    // pictures counts picture coding extensions, so it stays 0 for MPEG-1, where picture_headers
    // still counts.
    uint32_t pictures = 0, group_start = 0;
    unsigned temporal_reference = 0;
    for (const auto& c : s.codes) {
        size_t o = c.offset;
        if (c.value == sequence_code) {
            s.sequence_headers.push_back({o, bits_at(bytes, o, aspect_bit, 4), bits_at(bytes, o, frame_rate_bit, 4)});
        } else if (c.value == group_code) {
            s.gops.push_back({o, bits_at(bytes, o, time_code_bit, 25), pictures});
            group_start = pictures;
        } else if (c.value == picture_code) {
            ++s.picture_headers;
            // Held until the picture's coding extension arrives, which is where the picture is
            // recorded.
            temporal_reference = bits_at(bytes, o, temporal_reference_bit, 10);
        } else if (c.value == extension_code) {
            unsigned id = bits_at(bytes, o, after_value, 4);
            if (id == sequence_extension_id) {
                s.sequence_extensions.push_back(o);
                s.progressive_sequence.push_back(bit_at(bytes, o, progressive_sequence_bit));
            } else if (id == picture_coding_extension_id) {
                s.pictures.push_back({o, temporal_reference, group_start + temporal_reference,
                                      bit_at(bytes, o, top_field_first_bit) != 0,
                                      bit_at(bytes, o, repeat_first_field_bit) != 0,
                                      bit_at(bytes, o, chroma_420_type_bit) != 0,
                                      bit_at(bytes, o, progressive_frame_bit) != 0});
                ++pictures;
            }
        }
    }
    return s;
}

// From the top: drop flag (bit 24), hours, minutes, marker (bit 12), seconds, pictures. 0x1040 has
// the marker and one second set, giving "00:00:01:00".
std::string time_code_text(uint32_t tc) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02u:%02u:%02u:%02u", (tc >> 24) & 1 ? "drop " : "", (tc >> 19) & 31,
                  (tc >> 13) & 63, (tc >> 6) & 63, tc & 63);
    std::string t = text;
    if (!((tc >> 12) & 1)) t += " (no marker)";
    return t;
}

std::vector<uint8_t> rewritable_bits(std::span<const uint8_t> bytes, bool aspect) {
    std::vector<uint8_t> mask(bytes.size(), 0);
    for (const auto& c : start_codes(bytes)) {
        size_t o = c.offset;
        if (c.value == sequence_code) {
            allow(mask, o, frame_rate_bit, 4);
            if (aspect) allow(mask, o, aspect_bit, 4);
        } else if (c.value == group_code) {
            allow(mask, o, time_code_bit, 25);
        } else if (c.value == extension_code) {
            unsigned id = bits_at(bytes, o, after_value, 4);
            if (id == sequence_extension_id) allow(mask, o, progressive_sequence_bit, 1);
            if (id == picture_coding_extension_id) {
                allow(mask, o, top_field_first_bit, 1);
                // Covers repeat_first_field, chroma_420_type and progressive_frame, which are
                // adjacent.
                allow(mask, o, repeat_first_field_bit, 3);
            }
        }
    }
    return mask;
}

}  // namespace e2e
