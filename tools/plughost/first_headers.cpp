#include "first_headers.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "stream_reader.h"

namespace plughost {
namespace {

constexpr uint8_t sequence_header_code = 0xB3, pack_start_code = 0xBA;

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

// The first megabyte's headers, through the editor's own walk.
class FirstHeaders : public StreamObserver {
public:
    explicit FirstHeaders(StreamStart& s) : s_(s) {}
    void sequence(const SequenceValues& v) override {
        if (seen_) return;
        seen_ = true;
        s_.horizontal_size_value = v.horizontal_size_value;
        s_.vertical_size_value = v.vertical_size_value;
        s_.aspect_ratio_information = v.aspect_ratio_information;
        s_.frame_rate_code = v.frame_rate_code;
        s_.mpeg2 = v.mpeg2;
        s_.progressive_sequence = v.progressive_sequence;
    }
    void group(const GroupValues&) override {}
    void picture(const PictureValues& p, const PictureValues&) override {
        if (!s_.mpeg2) return;  // MPEG-1 pictures have no such flags
        ++s_.pictures;
        s_.interlaced_pictures += p.progressive_frame == 0;
        s_.repeating_pictures += p.repeat_first_field == 1;
    }

private:
    StreamStart& s_;
    bool seen_ = false;
};

}  // namespace

StreamStart read_stream_start(const std::string& path) {
    StreamStart s;
    std::ifstream in(path, std::ios::binary);
    if (!in) return s;
    std::vector<uint8_t> d(first_headers_span);
    in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()));
    d.resize(static_cast<size_t>(in.gcount()));
    std::vector<size_t> codes = start_codes(d);
    if (codes.empty() || d[codes[0]] != sequence_header_code) {
        s.looks_like = what_it_looks_like(d, codes);
        return s;
    }
    s.sequence = true;
    FirstHeaders headers(s);
    read_stream(path, headers, first_headers_span);
    return s;
}

std::string frame_rate_text(uint32_t frame_rate_code) {
    static const char* const rates[] = {"", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
    return frame_rate_code < 9 ? rates[frame_rate_code] : "";
}

}  // namespace plughost
