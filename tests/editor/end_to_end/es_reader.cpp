/*
 * Walks the headers that mpeg::read_headers finds, in stream order, and turns them into the
 * records, totals and masks the tests compare. read_stream carries state from header to header:
 * sequence headers and their extensions set the rate and scan for the pictures after them, a group
 * header sets the base for display indices, and a picture header's temporal reference is held
 * until the coding extension completes the record. rewritable_bits makes its own pass to mark the
 * bits where two streams may differ.
 */
#include "es_reader.h"

#include <cstdio>

#include "mpeg_syntax.h"

namespace e2e {
namespace {

// Sets the mask bits of one named field; a header without that field leaves the mask unchanged.
void allow(std::vector<uint8_t>& mask, const mpeg::Header& h, std::string_view name) {
    const mpeg::Field* f = h.field(name);
    if (!f) return;
    // Bits count from the header's start code, highest bit of each byte first: bit 10 with width 3
    // sets 0x20, 0x10 and 0x08 in the header's second byte. The size check drops bits beyond the
    // end of a cut-off stream.
    for (size_t i = f->bit; i < f->bit + static_cast<size_t>(f->width); ++i)
        if (h.offset + i / 8 < mask.size()) mask[h.offset + i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
}

}  // namespace

std::vector<StartCode> start_codes(std::span<const uint8_t> bytes) {
    std::vector<StartCode> codes;
    for (const mpeg::Header& h : mpeg::read_headers(bytes)) codes.push_back({h.offset, h.code});
    return codes;
}

namespace {
// A field's length at a frame_rate_code, by the rate as people write it (23.976, 29.97: the rule of
// the job's average bit rate); 0 for a code without a rate.
long double field_seconds(unsigned code) {
    static const long double rates[] = {0, 23.976L, 24, 25, 29.97L, 30, 50, 59.94L, 60};
    // The range test guards both the table and the division, since entry 0 is zero. Two fields
    // make a frame, so code 4 gives 1 / 59.94, about 0.0167 seconds.
    return code >= 1 && code <= 8 ? 1 / (2 * rates[code]) : 0;
}
}  // namespace

Stream read_stream(std::span<const uint8_t> bytes) {
    Stream s;
    uint32_t pictures = 0, group_start = 0;
    unsigned temporal_reference = 0, frame_rate_code = 0;
    uint64_t fields = 0;
    bool mpeg2 = false, progressive_sequence = false;
    for (const mpeg::Header& h : mpeg::read_headers(bytes)) {
        s.codes.push_back({h.offset, h.code});
        switch (h.kind) {
            case mpeg::Kind::sequence_header:
                s.sequence_headers.push_back({h.offset, h["aspect_ratio_information"], h["frame_rate_code"]});
                frame_rate_code = h["frame_rate_code"];
                // A sequence counts as MPEG-1 until its extension arrives. Without this reset,
                // MPEG-1 pictures following an MPEG-2 sequence would add no fields or time.
                mpeg2 = false;
                break;
            case mpeg::Kind::group_of_pictures_header:
                s.gops.push_back({h.offset, h["time_code"], pictures, fields, frame_rate_code});
                // Temporal references restart in each group: after 10 pictures, reference 2
                // becomes display index 12.
                group_start = pictures;
                break;
            case mpeg::Kind::picture_header:
                ++s.picture_headers;
                temporal_reference = h["temporal_reference"];
                // MPEG-2 pictures wait for their coding extension, which holds the repeat flags;
                // adding them here too would count them twice.
                if (!mpeg2) {  // an MPEG-1 picture: a frame shown once
                    ++s.mpeg1_pictures;
                    fields += 2;
                    s.seconds += field_seconds(frame_rate_code) * 2;
                }
                break;
            case mpeg::Kind::sequence_extension:
                s.sequence_extensions.push_back(h.offset);
                s.progressive_sequence.push_back(h["progressive_sequence"] != 0);
                mpeg2 = true;
                progressive_sequence = h["progressive_sequence"] != 0;
                break;
            case mpeg::Kind::picture_coding_extension: {
                const unsigned structure = h["picture_structure"];
                const bool tff = h["top_field_first"] != 0, rff = h["repeat_first_field"] != 0;
                s.pictures.push_back({h.offset, temporal_reference, group_start + temporal_reference, tff, rff,
                                      h["chroma_420_type"] != 0, h["progressive_frame"] != 0, structure,
                                      h["frame_pred_frame_dct"] != 0, frame_rate_code, progressive_sequence});
                ++pictures;
                // ISO/IEC 13818-2, 6.3.10: a field picture shows one field, a frame two or three, and a
                // frame of a progressive sequence is shown once, twice or three times.
                const unsigned shown = structure != 3         ? 1
                                       : progressive_sequence ? (rff ? (tff ? 6 : 4) : 2)
                                                              : (rff ? 3 : 2);
                // Counted in fields: four interlaced-sequence frames with repeat flags 0, 1, 0, 1
                // add 2 + 3 + 2 + 3 = 10, or about 0.167 seconds at code 4.
                fields += shown;
                s.seconds += field_seconds(frame_rate_code) * shown;
                break;
            }
            case mpeg::Kind::other:
                break;
        }
    }
    return s;
}

std::string time_code_text(uint32_t tc) {
    const mpeg::TimeCode t = mpeg::split_time_code(tc);
    char text[32];
    std::snprintf(text, sizeof text, "%s%02u:%02u:%02u:%02u", t.drop_frame_flag ? "drop " : "", t.time_code_hours,
                  t.time_code_minutes, t.time_code_seconds, t.time_code_pictures);
    std::string shown = text;
    // The marker bit should be 1, so a time code that lost it reads differently from an intact
    // one.
    if (!t.marker_bit) shown += " (no marker)";
    return shown;
}

std::vector<uint8_t> rewritable_bits(std::span<const uint8_t> bytes, bool aspect) {
    // One mask byte per stream byte, all zero at first, so a bit counts as fixed unless a case
    // below opens it.
    std::vector<uint8_t> mask(bytes.size(), 0);
    for (const mpeg::Header& h : mpeg::read_headers(bytes)) {
        switch (h.kind) {
            case mpeg::Kind::sequence_header:
                allow(mask, h, "frame_rate_code");
                if (aspect) allow(mask, h, "aspect_ratio_information");
                break;
            case mpeg::Kind::group_of_pictures_header:
                allow(mask, h, "time_code");
                break;
            case mpeg::Kind::sequence_extension:
                allow(mask, h, "progressive_sequence");
                break;
            case mpeg::Kind::picture_coding_extension:
                allow(mask, h, "top_field_first");
                allow(mask, h, "repeat_first_field");
                allow(mask, h, "chroma_420_type");
                allow(mask, h, "progressive_frame");
                break;
            // Picture headers land here, so a changed temporal reference counts as a difference.
            default:
                break;
        }
    }
    return mask;
}

}  // namespace e2e
