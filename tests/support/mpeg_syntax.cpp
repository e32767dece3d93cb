/*
 * Turns raw bytes into lists of named bit fields. read_headers takes offsets from prefixes and
 * gives each to read_header, which picks a syntax function by the byte after the prefix. That
 * function pulls its fields through a Reader, which appends them to the Header and advances a bit
 * cursor. A field's position is simply the sum of the widths read before it, so the calls in a
 * syntax function must keep stream order and exact widths. field_position runs the same path on a
 * made-up header.
 */
#include "mpeg_syntax.h"

#include <cstring>

namespace mpeg {
namespace {

// width bits from bit `bit` after offset, most significant first; zeros past the end.
uint32_t bits_at(std::span<const uint8_t> bytes, size_t offset, size_t bit, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        // For bit 35 after offset 0 this picks byte 4, and the shift below is 7 - 3 = 4, the
        // fourth bit from the top.
        const size_t at = offset + (bit + i) / 8;
        const uint32_t b = at < bytes.size() ? (bytes[at] >> (7 - (bit + i) % 8)) & 1u : 0u;
        value = value << 1 | b;
    }
    return value;
}

// Reads named fields one after the other, recording each.
class Reader {
public:
    // Keeps a reference to h and reads h.offset on each call, so the offset must be set before the
    // first field is read.
    Reader(std::span<const uint8_t> bytes, Header& h) : bytes_(bytes), h_(h), bit_(32) {}

    uint32_t u(int width, std::string_view name) {
        const uint32_t value = bits_at(bytes_, h_.offset, bit_, width);
        // The name is kept as a view, not copied; the string literals passed here outlive every
        // Header.
        h_.fields.push_back({name, bit_, width, value});
        bit_ += width;
        h_.end_bit = bit_;
        return value;
    }
    void marker_bit() { u(1, "marker_bit"); }

private:
    std::span<const uint8_t> bytes_;
    Header& h_;
    size_t bit_;  // from the prefix; the prefix and the value take bits 0 to 31
};

// ISO/IEC 13818-2, 6.2.2.1
void sequence_header(Reader& r) {
    r.u(12, "horizontal_size_value");
    r.u(12, "vertical_size_value");
    r.u(4, "aspect_ratio_information");
    r.u(4, "frame_rate_code");
    r.u(18, "bit_rate_value");
    r.marker_bit();
    r.u(10, "vbv_buffer_size_value");
    r.u(1, "constrained_parameters_flag");
    // A matrix adds 64 fields of one name, and field() finds just the first. It also moves what
    // follows: load_non_intra_quantiser_matrix is at bit 95 without this matrix and at 607 with
    // it.
    if (r.u(1, "load_intra_quantiser_matrix"))
        for (int i = 0; i < 64; ++i) r.u(8, "intra_quantiser_matrix");
    if (r.u(1, "load_non_intra_quantiser_matrix"))
        for (int i = 0; i < 64; ++i) r.u(8, "non_intra_quantiser_matrix");
}

// 6.2.2.3
void sequence_extension(Reader& r) {
    // Read again although read_header has already looked at it: that look did not move the cursor.
    r.u(4, "extension_start_code_identifier");
    r.u(8, "profile_and_level_indication");
    r.u(1, "progressive_sequence");
    r.u(2, "chroma_format");
    r.u(2, "horizontal_size_extension");
    r.u(2, "vertical_size_extension");
    r.u(12, "bit_rate_extension");
    r.marker_bit();
    r.u(8, "vbv_buffer_size_extension");
    r.u(1, "low_delay");
    r.u(2, "frame_rate_extension_n");
    r.u(5, "frame_rate_extension_d");
}

// 6.2.2.6
void group_of_pictures_header(Reader& r) {
    r.u(25, "time_code");
    r.u(1, "closed_gop");
    r.u(1, "broken_link");
}

// 6.2.3
void picture_header(Reader& r) {
    r.u(10, "temporal_reference");
    const uint32_t picture_coding_type = r.u(3, "picture_coding_type");
    r.u(16, "vbv_delay");
    // The value just read decides which fields exist: 2 adds 4 bits, 3 adds 8, any other none.
    if (picture_coding_type == 2 || picture_coding_type == 3) {
        r.u(1, "full_pel_forward_vector");
        r.u(3, "forward_f_code");
    }
    // The loop after this ends on a cut stream too, since bits past the end read as 0.
    if (picture_coding_type == 3) {
        r.u(1, "full_pel_backward_vector");
        r.u(3, "backward_f_code");
    }
    while (r.u(1, "extra_bit_picture")) r.u(8, "extra_information_picture");
}

// 6.2.3.1
void picture_coding_extension(Reader& r) {
    r.u(4, "extension_start_code_identifier");
    r.u(4, "f_code[0][0]");
    r.u(4, "f_code[0][1]");
    r.u(4, "f_code[1][0]");
    r.u(4, "f_code[1][1]");
    r.u(2, "intra_dc_precision");
    r.u(2, "picture_structure");
    r.u(1, "top_field_first");
    r.u(1, "frame_pred_frame_dct");
    r.u(1, "concealment_motion_vectors");
    r.u(1, "q_scale_type");
    r.u(1, "intra_vlc_format");
    r.u(1, "alternate_scan");
    r.u(1, "repeat_first_field");
    r.u(1, "chroma_420_type");
    r.u(1, "progressive_frame");
    // The flag is at bit 65; when set, 20 more bits follow and the header ends at bit 86 instead
    // of 66.
    if (r.u(1, "composite_display_flag")) {
        r.u(1, "v_axis");
        r.u(3, "field_sequence");
        r.u(1, "sub_carrier");
        r.u(7, "burst_amplitude");
        r.u(8, "sub_carrier_phase");
    }
}

uint8_t byte_at(std::span<const uint8_t> bytes, size_t at) { return at < bytes.size() ? bytes[at] : 0; }

}  // namespace

const Field* Header::field(std::string_view name) const {
    // The pointer leads into fields, so it lasts only while that vector is unchanged.
    for (const Field& f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

uint32_t Header::operator[](std::string_view name) const {
    const Field* f = field(name);
    // An absent field and one that holds 0 look alike here; field() tells them apart.
    return f ? f->value : 0;
}

std::vector<size_t> prefixes(std::span<const uint8_t> bytes) {
    std::vector<size_t> found;
    // Without three bytes, begin + 2 below would not point at a byte.
    if (bytes.size() < 3) return found;
    const uint8_t* begin = bytes.data();
    const uint8_t* end = begin + bytes.size();
    // Searches for the 01 and then checks the two bytes before it. In 00 00 00 01 the 01 is at 3,
    // so the prefix is at 1.
    for (const uint8_t* one = begin + 2; one < end;) {
        one = static_cast<const uint8_t*>(std::memchr(one, 1, static_cast<size_t>(end - one)));
        if (!one) break;
        if (one[-1] == 0 && one[-2] == 0) found.push_back(static_cast<size_t>(one - begin) - 2);
        ++one;
    }
    return found;
}

Header read_header(std::span<const uint8_t> bytes, size_t offset) {
    Header h;
    h.offset = offset;
    // With no byte after the prefix this gives 0, which equals picture_start_code; read_headers
    // skips such a prefix.
    h.code = byte_at(bytes, offset + 3);
    // A header of kind other reads no fields, so its end_offset() stays just after the start code,
    // at offset + 4.
    h.end_bit = 32;
    Reader r(bytes, h);
    switch (h.code) {
        case sequence_header_code:
            h.kind = Kind::sequence_header;
            sequence_header(r);
            break;
        case group_start_code:
            h.kind = Kind::group_of_pictures_header;
            group_of_pictures_header(r);
            break;
        case picture_start_code:
            h.kind = Kind::picture_header;
            picture_header(r);
            break;
        case extension_start_code: {
            // Must be known before a syntax is chosen. Other extensions keep their identifier but
            // get no fields.
            h.extension_id = extension_identifier(bytes, offset);
            if (h.extension_id == sequence_extension_id) {
                h.kind = Kind::sequence_extension;
                sequence_extension(r);
            } else if (h.extension_id == picture_coding_extension_id) {
                h.kind = Kind::picture_coding_extension;
                picture_coding_extension(r);
            }
            break;
        }
        default:
            break;
    }
    return h;
}

std::vector<Header> read_headers(std::span<const uint8_t> bytes) {
    std::vector<Header> headers;
    for (size_t p : prefixes(bytes))
        if (p + 3 < bytes.size()) headers.push_back(read_header(bytes, p));
    return headers;
}

int extension_identifier(std::span<const uint8_t> bytes, size_t offset) {
    // Does not check that the start code is an extension's; that is up to the caller.
    return static_cast<int>(bits_at(bytes, offset, 32, 4));  // extension_start_code_identifier
}

TimeCode split_time_code(uint32_t value) {
    TimeCode t;
    // The widths from the top are 1, 5, 6, 1, 6 and 6. For example, 544964 gives 1 hour, 2
    // minutes, marker 1, 3 seconds and 4 pictures.
    t.drop_frame_flag = value >> 24 & 1;
    t.time_code_hours = value >> 19 & 31;
    t.time_code_minutes = value >> 13 & 63;
    t.marker_bit = value >> 12 & 1;
    t.time_code_seconds = value >> 6 & 63;
    t.time_code_pictures = value & 63;
    return t;
}

size_t field_position(Kind kind, std::string_view name) {
    // A header of that kind with every optional part absent: all fields zero.
    uint8_t bytes[16] = {0x00, 0x00, 0x01};
    switch (kind) {
        case Kind::sequence_header: bytes[3] = sequence_header_code; break;
        case Kind::group_of_pictures_header: bytes[3] = group_start_code; break;
        case Kind::picture_header: bytes[3] = picture_start_code; break;
        case Kind::sequence_extension:
            bytes[3] = extension_start_code;
            // The identifier is the high half of the byte, where extension_identifier looks for
            // it.
            bytes[4] = sequence_extension_id << 4;
            break;
        case Kind::picture_coding_extension:
            bytes[3] = extension_start_code;
            bytes[4] = picture_coding_extension_id << 4;
            break;
        case Kind::other: return 0;
    }
    const Header h = read_header(bytes, 0);
    const Field* f = h.field(name);
    // Real fields start at bit 32 or later, so 0 can only mean that the name was not read, as for
    // forward_f_code, which a zero picture_coding_type leaves out.
    return f ? f->bit : 0;
}

}  // namespace mpeg
