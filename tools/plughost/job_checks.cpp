#include "job_checks.h"

#include "commands.h"
#include "options.h"

namespace plughost {
namespace {

using pulldown::Reason;
using pulldown::ReasonCode;

std::string of_first(const Reason& r, const char* field) {
    return std::to_string(r.count) + " of its first " + std::to_string(r.pictures) + " pictures have " + field;
}

const char* key(ReasonCode code) {
    switch (code) {
        case ReasonCode::both_pulldown: return "both_pulldown";
        case ReasonCode::no_video_sequence: return "no_video_sequence";
        case ReasonCode::mpeg1_pulldown: return "mpeg1_pulldown";
        case ReasonCode::not_film_rate: return "not_film_rate";
        case ReasonCode::interlaced: return "interlaced";
        case ReasonCode::repeats_fields: return "repeats_fields";
        case ReasonCode::target_rate: return "target_rate";
        case ReasonCode::progressive_sequence: return "progressive_sequence";
        case ReasonCode::top_first_progressive: return "top_first_progressive";
        case ReasonCode::repeat_interlaced: return "repeat_interlaced";
        case ReasonCode::field_pictures: return "field_pictures";
        case ReasonCode::mpeg1_aspect: return "mpeg1_aspect";
    }
    return "";
}

struct JobAsked {
    const JobSettings& settings;
    bool frame_rate_given;
    const std::string& input = settings.input;
    const std::string& frame_rate = settings.frame_rate;
};

// "3 of its first 12 pictures", or "its pictures" when none were read.
std::string pictures_of(const Reason& r) {
    return r.pictures ? std::to_string(r.count) + " of its first " + std::to_string(r.pictures) + " pictures"
                      : std::string("its pictures");
}

Refusal words(const Reason& r, const JobAsked& job) {
    const std::string in = in_quotes(job.input);
    const char* film_only = "leave out --pulldown: 3:2 pull-down is for 23.976 progressive film";
    switch (r.code) {
        case ReasonCode::both_pulldown:
            return {"", "--pulldown and --remove-pulldown ask for opposite things", "choose one of them"};
        case ReasonCode::no_video_sequence: {
            const bool program_stream = r.content == pulldown::Content::program_stream ||
                                        r.content == pulldown::Content::transport_stream;
            return {"", in + " looks like " + looks_like(r.content) + ": it does not begin with an MPEG video sequence header",
                    program_stream ? "take the video out first, e.g. ffmpeg -i " + in +
                                         " -map 0:v:0 -c:v copy -f mpeg2video video.m2v"
                                   : "give an MPEG-1 or MPEG-2 video elementary stream (.m2v, .m1v)"};
        }
        case ReasonCode::mpeg1_pulldown:
            return {"", in + " is MPEG-1 video: its pictures have no flags to set for pull-down",
                    "re-encode it as MPEG-2 first, or leave out --pulldown"};
        case ReasonCode::not_film_rate: {
            const std::string rate = frame_rate_text(r.frame_rate_code);
            return {"",
                    in + " runs at " + (rate.empty() ? "a reserved frame rate" : rate + " pictures per second") +
                        ", not 23.976",
                    film_only};
        }
        case ReasonCode::interlaced:
            return {"", in + " has interlaced pictures (" + of_first(r, "progressive_frame = 0") + ")", film_only};
        case ReasonCode::repeats_fields:
            return {"", in + " already repeats fields (" + of_first(r, "repeat_first_field = 1") + ")",
                    "leave out --pulldown, or take the old flags out first with --remove-pulldown"};
        case ReasonCode::target_rate:
            return {"",
                    std::string("--pulldown ") + (job.frame_rate_given ? "with --frame-rate " : "keeps the rate ") +
                        job.frame_rate + ": four pictures shown as ten fields play at 29.97",
                    "give --frame-rate 29.97"};
        case ReasonCode::progressive_sequence:
            return {"",
                    std::string("--pulldown leaves progressive_sequence = 1") +
                        (r.forced ? " (--progressive-sequence set)" : ", as in " + in) +
                        ": decoders then repeat whole frames, or reject the stream",
                    "give --progressive-sequence clear"};
        case ReasonCode::top_first_progressive:
            return {"",
                    "the output would have top_field_first = 1 with repeat_first_field = 0 in a progressive "
                    "sequence (" + pictures_of(r) + (r.forced ? ", --field-order top" : "") +
                        "), which MPEG-2 forbids",
                    r.forced ? "leave out --field-order top, or give --progressive-sequence clear"
                             : "give --field-order bottom, or --progressive-sequence clear"};
        case ReasonCode::repeat_interlaced:
            return {"",
                    "the output would repeat a field of interlaced pictures (" + pictures_of(r) +
                        " with repeat_first_field = 1 and progressive_frame = 0), which MPEG-2 forbids",
                    "leave out --progressive-frame clear"};
        case ReasonCode::field_pictures:
            return {"", in + " is coded in field pictures (" + of_first(r, "picture_structure 1 or 2") +
                            "): they repeat no field, so the 3:2 cadence would break",
                    "leave out --pulldown: 3:2 pull-down is for frame pictures of progressive film"};
        case ReasonCode::mpeg1_aspect: {
            const std::string ratio = choice_word("--aspect", -static_cast<int32_t>(job.settings.aspect_ratio), "?");
            return {"",
                    in + " is MPEG-1 video, where aspect_ratio_information is a pixel shape: " +
                        (r.aspect_code ? "a display ratio of " + ratio + " on its " +
                                             std::to_string(job.settings.aspect_ratio == pulldown::DisplayRatio::four_three
                                                                ? (r.aspect_code == 8 ? 625 : 525)
                                                                : (r.aspect_code == 3 ? 625 : 525)) +
                                             " lines is code " + std::to_string(r.aspect_code) +
                                             ", which the editor does not write (it writes 1 to 4)"
                                       : "no MPEG-1 pixel shape gives " + ratio),
                    "give --aspect 1 to 4 for the pixel shape itself (1 = 1.0, 2 = 0.6735, 3 = 0.7031, "
                    "4 = 0.7615), or re-encode it"};
        }
    }
    return {};
}

}  // namespace

std::vector<Refusal> check_job(const JobSettings& job, bool frame_rate_given, const StreamStart* stream) {
    std::vector<Refusal> out;
    for (const Reason& r : pulldown::preflight(job, stream)) {
        Refusal refusal = words(r, {job, frame_rate_given});
        refusal.reason = key(r.code);
        out.push_back(std::move(refusal));
    }
    return out;
}

}  // namespace plughost
