// The tests' one reader of MPEG video elementary streams, written from the standard's syntax
// tables and apart from the editor: it finds start codes and reads the headers whose fields the
// editor may rewrite, field by field, with their names and widths. Past the end of the bytes it
// reads zeros, like a cut stream.
//
//   prefixes(bytes)                  offsets of every 00 00 01
//   read_header(bytes, offset)       the header whose prefix is at offset
//   read_headers(bytes)              the header at every prefix, in stream order
//   extension_identifier(bytes, o)   the 4-bit identifier of the extension whose prefix is at o
//   field_position(kind, name)       where a field lies in every header of a kind, in bits from
//                                    the prefix (the rewritable fields lie before any optional part)
//   split_time_code(value)           the fields of a 25-bit time_code
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mpeg {

inline constexpr uint8_t picture_start_code = 0x00;
inline constexpr uint8_t user_data_start_code = 0xB2;
inline constexpr uint8_t sequence_header_code = 0xB3;
inline constexpr uint8_t extension_start_code = 0xB5;
inline constexpr uint8_t sequence_end_code = 0xB7;
inline constexpr uint8_t group_start_code = 0xB8;

inline constexpr int sequence_extension_id = 1;
inline constexpr int picture_coding_extension_id = 8;

// The headers read field by field; any other start code is only located.
enum class Kind { other, sequence_header, sequence_extension, group_of_pictures_header, picture_header,
                  picture_coding_extension };

struct Field {
    std::string_view name;
    size_t bit;  // from the first bit of the prefix
    int width;
    uint32_t value;
};

struct Header {
    size_t offset = 0;       // of the prefix
    uint8_t code = 0;        // the start code value
    int extension_id = -1;   // extension_start_code_identifier of an extension
    Kind kind = Kind::other;
    std::vector<Field> fields;
    size_t end_bit = 0;      // just after the last field read, from the prefix

    const Field* field(std::string_view name) const;
    // The value of a field that was read; 0 for one that was not.
    uint32_t operator[](std::string_view name) const;
    // The byte just after the header's last field read.
    size_t end_offset() const { return offset + (end_bit + 7) / 8; }
};

// The time_code of a group of pictures header (table 6-11).
struct TimeCode {
    uint32_t drop_frame_flag, time_code_hours, time_code_minutes, marker_bit, time_code_seconds, time_code_pictures;
};

std::vector<size_t> prefixes(std::span<const uint8_t> bytes);
Header read_header(std::span<const uint8_t> bytes, size_t offset);
std::vector<Header> read_headers(std::span<const uint8_t> bytes);
int extension_identifier(std::span<const uint8_t> bytes, size_t offset);
size_t field_position(Kind kind, std::string_view name);
TimeCode split_time_code(uint32_t value);

}  // namespace mpeg
