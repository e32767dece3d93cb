// The pre-flight checks: the first megabyte sniffed, its headers read by the editor's read-only walk,
// and the reasons to refuse a job found from them.
#include "pulldown/preflight.h"

#include <cstring>
#include <memory>

#include "mpeg2/start_codes.h"
#include "platform/file.h"
#include "pulldown/container_io.h"
#include "pulldown/walker.h"

namespace pulldown {
namespace {

using Bytes = std::vector<unsigned char>;

// Offsets of the byte after each 00 00 01.
std::vector<size_t> start_codes(const Bytes& d) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) at.push_back(i + 3);
    return at;
}

bool begins(const Bytes& d, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return d.size() >= at + n && std::memcmp(d.data() + at, text, n) == 0;
}

bool looks_like_text(const Bytes& d) {
    const size_t n = d.size() < 4096 ? d.size() : 4096;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = d[i];
        if (b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f') return false;
        if (b == 0x7F) return false;
    }
    return n > 0;
}

Content content_of(const Bytes& d, const std::vector<size_t>& codes) {
    namespace code = mpeg2::start_code;
    if (d.empty()) return Content::empty;
    if (begins(d, 0, "RIFF") && begins(d, 8, "WAVE")) return Content::wav;
    if (begins(d, 0, "RIFF") && begins(d, 8, "AVI ")) return Content::avi;
    if (begins(d, 4, "ftyp")) return Content::mp4;
    if (begins(d, 0, "\x1A\x45\xDF\xA3")) return Content::matroska;
    if (d.size() > 376 && d[0] == 0x47 && d[188] == 0x47 && d[376] == 0x47) return Content::transport_stream;
    if (!codes.empty() && d[codes[0]] == code::pack) return Content::program_stream;
    if (looks_like_text(d)) return Content::text;
    if (!codes.empty() && (d[codes[0]] <= code::slice_last || d[codes[0]] == code::group))
        return Content::video_not_at_sequence;
    return Content::no_video_sequence;
}

// The first headers as the walk tells them, until the input has been read past the first megabyte.
// A sequence takes effect at the next group or picture; an MPEG-2 picture is its coding extension;
// an MPEG-1 picture has none and counts at the next header of another kind.
class FirstHeadersObserver : public HeaderObserver {
public:
    FirstHeadersObserver(FirstHeaders& h, BlockStream& stream) : h_(h), stream_(&stream) {}
    void header(Header which, const mpeg2::FieldLog& f) override {
        switch (which) {
            case Header::sequence_header:
                if (past_limit()) return;
                flush_mpeg1_picture();
                pending_ = Pending{f.stream("horizontal_size_value"), f.stream("vertical_size_value"),
                                   f.stream("aspect_ratio_information"), f.stream("frame_rate_code")};
                return;
            case Header::sequence_extension:
                if (past_limit()) return;
                if (pending_.valid) {
                    pending_.mpeg2 = true;
                    pending_.progressive_sequence = f.stream("progressive_sequence");
                }
                return;
            case Header::group_of_pictures_header:
            case Header::picture_header:
                if (past_limit()) return;
                flush_mpeg1_picture();
                take_sequence();
                picture_open_ = which == Header::picture_header;
                return;
            case Header::picture_coding_extension:
                if (past_limit() || !picture_open_) return;
                count(f.stream("progressive_frame"), f.stream("repeat_first_field"));
                picture_open_ = false;
                return;
            default:
                return;
        }
    }
    void end() {
        if (!stopped_) flush_mpeg1_picture();
    }

private:
    struct Pending {
        uint32_t horizontal_size_value = 0, vertical_size_value = 0, aspect_ratio_information = 0, frame_rate_code = 0;
        bool valid = true, mpeg2 = false;
        uint32_t progressive_sequence = 0;
    };
    bool past_limit() {
        if (stream_ && stream_->position() > first_headers_span) {
            stream_->stop_reading();
            stream_ = nullptr;
            stopped_ = true;
        }
        return stopped_;
    }
    void take_sequence() {
        if (!pending_.valid) return;
        mpeg2_ = pending_.mpeg2;
        if (!seen_) {
            seen_ = true;
            h_.horizontal_size_value = pending_.horizontal_size_value;
            h_.vertical_size_value = pending_.vertical_size_value;
            h_.aspect_ratio_information = pending_.aspect_ratio_information;
            h_.frame_rate_code = pending_.frame_rate_code;
            h_.mpeg2 = pending_.mpeg2;
            h_.progressive_sequence = pending_.progressive_sequence;
        }
        pending_.valid = false;
    }
    // Only the pictures of a stream whose first sequence is MPEG-2 are counted; an MPEG-1 picture
    // is a progressive frame that repeats no field.
    void count(uint32_t progressive_frame, uint32_t repeat_first_field) {
        if (!h_.mpeg2) return;
        ++h_.pictures;
        h_.interlaced_pictures += progressive_frame == 0;
        h_.repeating_pictures += repeat_first_field == 1;
    }
    void flush_mpeg1_picture() {
        if (picture_open_ && !mpeg2_) count(1, 0);
        picture_open_ = false;
    }

    FirstHeaders& h_;
    BlockStream* stream_;
    bool stopped_ = false, seen_ = false, mpeg2_ = false, picture_open_ = false;
    Pending pending_{0, 0, 0, 0, false};
};

void no_variable(const char*, const char*) {}
void no_item(const char*, const char*) {}
const HostOutput quiet_host = {&no_variable, &no_item};

}  // namespace

FirstHeaders read_first_headers(const char* path, container::Kind kind, int stream) {
    FirstHeaders h;
    platform::File file = platform::File::open_read_shared(path);
    if (!file.valid()) return h;
    Bytes d(first_headers_span);
    const bool in_container = kind != container::Kind::elementary && kind != container::Kind::unknown;
    uint32_t got = 0;
    if (in_container) {
        got = static_cast<uint32_t>(read_container_video(file, kind, stream, d.data(), d.size()));
    } else if (!file.read(d.data(), static_cast<uint32_t>(d.size()), got)) {
        got = 0;
    }
    d.resize(got);
    file.close();
    const std::vector<size_t> codes = start_codes(d);
    if (codes.empty() || d[codes[0]] != mpeg2::start_code::sequence_header) {
        h.content = content_of(d, codes);
        return h;
    }
    h.sequence = true;
    h.content = Content::video_sequence;
    auto job = std::make_unique<PulldownJob>();
    job->host = &quiet_host;
    FirstHeadersObserver observer(h, job->stream);
    job->observer = &observer;
    if (in_container) {
        job->settings.container = kind;
        job->settings.container_stream = stream;
    }
    look_at_stream(*job, path);
    observer.end();
    return h;
}

std::vector<Reason> preflight(const JobRequest& job, const FirstHeaders* s) {
    std::vector<Reason> out;
    if (job.pulldown && job.remove_pulldown) return {{ReasonCode::both_pulldown}};  // whatever the stream
    if (s && !s->sequence) return {{ReasonCode::no_video_sequence, s->content}};
    const bool mpeg1 = s && !s->mpeg2;
    if (mpeg1 && job.pulldown) out.push_back({ReasonCode::mpeg1_pulldown});
    if (mpeg1 && job.timecodes) out.push_back({ReasonCode::mpeg1_timecodes});
    if (!job.pulldown || mpeg1) return out;

    // A stream that already repeats fields runs at 29.97 because of that; the repeats are its problem.
    const bool soft_telecine = s && s->repeating_pictures > 0 && s->frame_rate_code == 4;
    if (s && s->frame_rate_code != 1 && !soft_telecine)
        out.push_back({.code = ReasonCode::not_film_rate, .frame_rate_code = s->frame_rate_code});
    // In a stream that repeats fields, pictures without a repeat may well read as interlaced.
    if (s && s->interlaced_pictures > 0 && s->repeating_pictures == 0)
        out.push_back({.code = ReasonCode::interlaced, .count = s->interlaced_pictures, .pictures = s->pictures});
    if (s && s->repeating_pictures > 0)
        out.push_back({.code = ReasonCode::repeats_fields, .count = s->repeating_pictures, .pictures = s->pictures});
    // Four pictures shown as ten fields play at 29.97; the rate is compared as it was given.
    if (job.frame_rate != "29.97") out.push_back({ReasonCode::target_rate});
    const bool forced = job.progressive_sequence == Force::set;
    if (forced || (job.progressive_sequence != Force::clear && s && s->progressive_sequence))
        out.push_back({.code = ReasonCode::progressive_sequence, .forced = forced});
    return out;
}

}  // namespace pulldown
