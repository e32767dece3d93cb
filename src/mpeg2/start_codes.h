// The start code values and extension identifiers of ISO/IEC 13818-2 (table 6-1 and table 6-2), and
// the system start codes of a program stream (ISO/IEC 13818-1) that the container reader meets.
#pragma once

#include <cstdint>

namespace mpeg2 {

namespace start_code {
inline constexpr uint32_t picture = 0x00;
inline constexpr uint32_t slice_first = 0x01;
inline constexpr uint32_t slice_last = 0xAF;
inline constexpr uint32_t user_data = 0xB2;
inline constexpr uint32_t sequence_header = 0xB3;
inline constexpr uint32_t extension = 0xB5;
inline constexpr uint32_t sequence_end = 0xB7;
inline constexpr uint32_t group = 0xB8;
inline constexpr uint32_t program_end = 0xB9;    // ISO/IEC 13818-1: the end of a program stream
inline constexpr uint32_t pack = 0xBA;           // ISO/IEC 13818-1: a program stream's pack header
inline constexpr uint32_t system_header = 0xBB;  // ISO/IEC 13818-1: a program stream's system header
inline constexpr uint32_t private_stream_2 = 0xBF;  // ISO/IEC 13818-1: a stream id; DVD navigation packets
}  // namespace start_code

namespace extension_id {
inline constexpr uint32_t sequence = 1;
inline constexpr uint32_t sequence_display = 2;
inline constexpr uint32_t quant_matrix = 3;
inline constexpr uint32_t sequence_scalable = 5;
inline constexpr uint32_t picture_display = 7;
inline constexpr uint32_t picture_coding = 8;
inline constexpr uint32_t picture_spatial_scalable = 9;
inline constexpr uint32_t picture_temporal_scalable = 10;
}  // namespace extension_id

// The values of picture_structure (table 6-14).
inline constexpr uint32_t top_field_picture = 1;
inline constexpr uint32_t bottom_field_picture = 2;
inline constexpr uint32_t frame_picture = 3;

}  // namespace mpeg2
