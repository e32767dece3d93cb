#include "job_checks.h"

namespace plughost {
namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

std::string of_first(int n, int pictures, const char* field) {
    return std::to_string(n) + " of its first " + std::to_string(pictures) + " pictures have " + field;
}

}  // namespace

std::vector<Refusal> check_job(const JobAsked& job, const StreamStart* s) {
    std::vector<Refusal> out;
    const std::string in = in_quotes(job.input);
    if (job.pulldown && job.remove_pulldown) {  // a usage error, whatever the stream
        out.push_back({"both_pulldown", "--pulldown and --remove-pulldown ask for opposite things",
                       "choose one of them"});
        return out;
    }
    if (s && !s->sequence) {
        bool program_stream = s->looks_like.rfind("an MPEG program stream", 0) == 0 ||
                              s->looks_like == "an MPEG transport stream";
        out.push_back({"no_video_sequence",
                       in + " looks like " + s->looks_like +
                           ": it does not begin with an MPEG video sequence header",
                       program_stream ? "take the video out first, e.g. ffmpeg -i " + in +
                                            " -map 0:v:0 -c:v copy -f mpeg2video video.m2v"
                                      : "give an MPEG-1 or MPEG-2 video elementary stream (.m2v, .m1v)"});
        return out;
    }
    bool mpeg1 = s && !s->mpeg2;
    if (mpeg1 && job.pulldown)
        out.push_back({"mpeg1_pulldown", in + " is MPEG-1 video: its pictures have no flags to set for pull-down",
                       "re-encode it as MPEG-2 first, or leave out --pulldown"});
    if (mpeg1 && job.timecodes)
        out.push_back({"mpeg1_timecodes",
                       in + " is MPEG-1 video: the editor counts no pictures in it, so every new time code "
                            "would read 00:00:00:00",
                       "leave out --timecodes"});
    if (!job.pulldown || mpeg1) return out;

    const char* film_only = "leave out --pulldown: 3:2 pull-down is for 23.976 progressive film";
    // A stream that already repeats fields runs at 29.97 because of that; the repeats are its problem.
    bool soft_telecine = s && s->repeating_pictures > 0 && s->frame_rate_code == 4;
    if (s && s->frame_rate_code != 1 && !soft_telecine) {
        std::string rate = frame_rate_text(s->frame_rate_code);
        out.push_back({"not_film_rate",
                       in + " runs at " + (rate.empty() ? "a reserved frame rate" : rate + " pictures per second") +
                           ", not 23.976",
                       film_only});
    }
    // In a stream that repeats fields, pictures without a repeat may well read as interlaced.
    if (s && s->interlaced_pictures > 0 && s->repeating_pictures == 0)
        out.push_back({"interlaced",
                       in + " has interlaced pictures (" +
                           of_first(s->interlaced_pictures, s->pictures, "progressive_frame = 0") + ")",
                       film_only});
    if (s && s->repeating_pictures > 0)
        out.push_back({"repeats_fields",
                       in + " already repeats fields (" +
                           of_first(s->repeating_pictures, s->pictures, "repeat_first_field = 1") + ")",
                       "leave out --pulldown, or take the old flags out first with --remove-pulldown --progressive-frame set"});
    if (job.frame_rate != "29.97")
        out.push_back({"target_rate",
                       std::string("--pulldown ") + (job.frame_rate_given ? "with --frame-rate " : "keeps the rate ") +
                           job.frame_rate + ": four pictures shown as ten fields play at 29.97",
                       "give --frame-rate 29.97"});
    if (job.progressive_sequence == 1 || (job.progressive_sequence != 2 && s && s->progressive_sequence))
        out.push_back({"progressive_sequence",
                       std::string("--pulldown leaves progressive_sequence = 1") +
                           (job.progressive_sequence == 1 ? " (--progressive-sequence set)" : ", as in " + in) +
                           ": decoders then repeat whole frames, or reject the stream",
                       "give --progressive-sequence clear"});
    return out;
}

}  // namespace plughost
