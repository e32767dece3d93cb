#include "job_checks.h"

namespace plughost {
namespace {

using pulldown::Reason;
using pulldown::ReasonCode;

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

std::string of_first(const Reason& r, const char* field) {
    return std::to_string(r.count) + " of its first " + std::to_string(r.pictures) + " pictures have " + field;
}

const char* key(ReasonCode code) {
    switch (code) {
        case ReasonCode::both_pulldown: return "both_pulldown";
        case ReasonCode::no_video_sequence: return "no_video_sequence";
        case ReasonCode::mpeg1_pulldown: return "mpeg1_pulldown";
        case ReasonCode::mpeg1_timecodes: return "mpeg1_timecodes";
        case ReasonCode::not_film_rate: return "not_film_rate";
        case ReasonCode::interlaced: return "interlaced";
        case ReasonCode::repeats_fields: return "repeats_fields";
        case ReasonCode::target_rate: return "target_rate";
        case ReasonCode::progressive_sequence: return "progressive_sequence";
    }
    return "";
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
        case ReasonCode::mpeg1_timecodes:
            return {"",
                    in + " is MPEG-1 video: the editor counts no pictures in it, so every new time code "
                         "would read 00:00:00:00",
                    "leave out --timecodes"};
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
                    "leave out --pulldown, or take the old flags out first with --remove-pulldown --progressive-frame set"};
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
    }
    return {};
}

}  // namespace

std::vector<Refusal> check_job(const JobAsked& job, const StreamStart* stream) {
    using pulldown::Force;
    const pulldown::JobRequest request{job.pulldown, job.remove_pulldown, job.timecodes,
                                       job.progressive_sequence == 1   ? Force::set
                                       : job.progressive_sequence == 2 ? Force::clear
                                                                       : Force::keep,
                                       job.frame_rate};
    std::vector<Refusal> out;
    for (const Reason& r : pulldown::preflight(request, stream)) {
        Refusal refusal = words(r, job);
        refusal.reason = key(r.code);
        out.push_back(std::move(refusal));
    }
    return out;
}

}  // namespace plughost
