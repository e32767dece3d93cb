#include "first_headers.h"

#include <cstring>
#include <vector>

namespace plughost {
namespace {

constexpr uint8_t sequence_header_code = 0xB3, extension_start_code = 0xB5, pack_start_code = 0xBA,
                  picture_start_code = 0x00;
constexpr uint32_t sequence_extension_id = 1, picture_coding_extension_id = 8;

// Fields in stream order from a start code's first byte after the prefix.
class Fields {
public:
    Fields(const std::vector<uint8_t>& data, size_t from) : data_(data), bit_(from * 8) {}
    uint32_t u(int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i, ++bit_) {
            size_t byte = bit_ / 8;
            uint32_t b = byte < data_.size() ? (data_[byte] >> (7 - bit_ % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }
    void skip(int width) { bit_ += static_cast<size_t>(width); }

private:
    const std::vector<uint8_t>& data_;
    size_t bit_;
};

// Offsets of the byte after each 00 00 01.
std::vector<size_t> start_codes(const std::vector<uint8_t>& d) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) at.push_back(i + 3);
    return at;
}

bool begins(const std::vector<uint8_t>& d, size_t at, const char* text) {
    size_t n = std::strlen(text);
    return d.size() >= at + n && std::memcmp(d.data() + at, text, n) == 0;
}

bool looks_like_text(const std::vector<uint8_t>& d) {
    size_t n = d.size() < 4096 ? d.size() : 4096;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = d[i];
        if (b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f') return false;
        if (b == 0x7F) return false;
    }
    return n > 0;
}

std::string what_it_looks_like(const std::vector<uint8_t>& d, const std::vector<size_t>& codes) {
    if (d.empty()) return "an empty file";
    if (begins(d, 0, "RIFF") && begins(d, 8, "WAVE")) return "a WAV file (audio)";
    if (begins(d, 0, "RIFF") && begins(d, 8, "AVI ")) return "an AVI file";
    if (begins(d, 4, "ftyp")) return "an MP4 or QuickTime file";
    if (begins(d, 0, "\x1A\x45\xDF\xA3")) return "a Matroska or WebM file";
    if (d.size() > 376 && d[0] == 0x47 && d[188] == 0x47 && d[376] == 0x47) return "an MPEG transport stream";
    if (!codes.empty() && d[codes[0]] == pack_start_code) return "an MPEG program stream (video and audio together)";
    if (looks_like_text(d)) return "a text file";
    if (!codes.empty() && (d[codes[0]] <= 0xAF || d[codes[0]] == 0xB8))
        return "an MPEG video stream that does not begin at a sequence header";
    return "no MPEG video sequence in its first megabyte";
}

}  // namespace

StreamStart read_stream_start(std::istream& in) {
    std::vector<uint8_t> d(first_headers_span);
    in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
    d.resize(static_cast<size_t>(in.gcount()));
    std::vector<size_t> codes = start_codes(d);

    StreamStart s;
    if (codes.empty() || d[codes[0]] != sequence_header_code) {
        s.looks_like = what_it_looks_like(d, codes);
        return s;
    }
    s.sequence = true;
    Fields h(d, codes[0] + 1);
    s.horizontal_size_value = h.u(12);
    s.vertical_size_value = h.u(12);
    s.aspect_ratio_information = h.u(4);
    s.frame_rate_code = h.u(4);
    if (codes.size() > 1 && d[codes[1]] == extension_start_code) {
        Fields e(d, codes[1] + 1);
        if (e.u(4) == sequence_extension_id) {
            s.mpeg2 = true;
            e.skip(8);  // profile_and_level_indication
            s.progressive_sequence = e.u(1);
        }
    }
    if (!s.mpeg2) return s;
    // A picture's coding extension is the first extension after its picture header.
    bool in_picture = false;
    for (size_t at : codes) {
        if (d[at] == picture_start_code) {
            in_picture = true;
            continue;
        }
        if (d[at] != extension_start_code || !in_picture) continue;
        in_picture = false;
        if (at + 6 > d.size()) break;  // cut by the end of the span
        Fields x(d, at + 1);
        if (x.u(4) != picture_coding_extension_id) continue;
        x.skip(16);  // f_code[0][0] .. f_code[1][1]
        x.skip(2);   // intra_dc_precision
        x.skip(2);   // picture_structure
        x.skip(1);   // top_field_first
        x.skip(5);   // frame_pred_frame_dct, concealment_motion_vectors, q_scale_type, intra_vlc_format, alternate_scan
        uint32_t repeat_first_field = x.u(1);
        x.skip(1);  // chroma_420_type
        uint32_t progressive_frame = x.u(1);
        ++s.pictures;
        s.interlaced_pictures += progressive_frame == 0;
        s.repeating_pictures += repeat_first_field == 1;
    }
    return s;
}

std::string frame_rate_text(uint32_t frame_rate_code) {
    static const char* const rates[] = {"", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
    return frame_rate_code < 9 ? rates[frame_rate_code] : "";
}

}  // namespace plughost
