/*
 * Puts the reasons that pulldown::preflight finds against a job into sentences for the user.
 * check_job walks those reasons in order and makes one Refusal from each: words() picks the
 * problem and the fix, key() the name that scripts match on. The judging is done in preflight; the
 * code here reads only the fields of the Reason and the job's settings to phrase the result. Both
 * switches work on the same ReasonCode, so a new code needs a case in each, or its refusal goes
 * out with empty texts.
 */
#include "job_checks.h"

#include "commands.h"
#include "options.h"

namespace plughost {
namespace {

using pulldown::Reason;
using pulldown::ReasonCode;

// With count 3, pictures 12 and the field "progressive_frame = 0" this gives "3 of its first 12
// pictures have progressive_frame = 0". Unlike pictures_of, it has no wording for a reason with no
// pictures read.
std::string of_first(const Reason& r, const char* field) {
    return std::to_string(r.count) + " of its first " + std::to_string(r.pictures) + " pictures have " + field;
}

// These strings end up in Refusal::reason, which scripts compare, so renaming one breaks them even
// though the sentences shown to people stay the same.
const char* key(ReasonCode code) {
    // No default case, so that a compiler which warns about unhandled enumerators can point at a
    // code added without a key here.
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
        case ReasonCode::interlaced_in_progressive_sequence: return "interlaced_in_progressive_sequence";
        case ReasonCode::progressive_not_frame_coded: return "progressive_not_frame_coded";
    }
    return "";
}

// What words() needs of the job besides the reason. It holds references, not copies, so the
// JobSettings must outlive it; check_job builds one per reason as a temporary that lasts for that
// one call.
struct JobAsked {
    const JobSettings& settings;
    bool frame_rate_given;
    // A shorthand bound to the member of settings by its default initializer, so the braces in
    // check_job give only the first two members.
    const std::string& input = settings.input;
    const std::string& frame_rate = settings.frame_rate;
};

// "3 of its first 12 pictures", or "its pictures" when none were read.
std::string pictures_of(const Reason& r) {
    // The count is dropped when no picture was read, since "0 of its first 0 pictures" would tell
    // the user nothing.
    return r.pictures ? std::to_string(r.count) + " of its first " + std::to_string(r.pictures) + " pictures"
                      : std::string("its pictures");
}

// "give --frame-rate 29.97 or 50": the rates a cadence reaches from the stream's.
std::string rate_choices(const Reason& r) {
    // An empty list means there is no rate to offer, so the only way out is to drop --pulldown.
    if (r.rates.empty()) return "leave out --pulldown: no pull-down leads from this stream's rate to a faster one";
    std::string text = "give --frame-rate ";
    // The separator goes in front of each rate: none before the first, " or " before the last, a
    // comma before the others. Three rates read "29.97, 50 or 59.94", two read "50 or 59.94", and
    // a single one stands alone because the test for the first comes before the test for the last.
    for (size_t i = 0; i < r.rates.size(); ++i)
        text += (i == 0 ? "" : i + 1 == r.rates.size() ? " or " : ", ") + frame_rate_text(r.rates[i]);
    return text + " (or leave out --pulldown)";
}

// The Refusal comes back with its reason left empty, as the leading "" in each case shows;
// check_job fills it in from key().
Refusal words(const Reason& r, const JobAsked& job) {
    const std::string in = in_quotes(job.input);
    const char* film_only = "leave out --pulldown: pull-down is for progressive film";
    switch (r.code) {
        case ReasonCode::both_pulldown:
            return {"", "--pulldown and --remove-pulldown ask for opposite things", "choose one of them"};
        // The braces are needed: the case declares an initialized variable, and C++ does not allow
        // the jump to a later case label to pass over it in the same scope.
        case ReasonCode::no_video_sequence: {
            // True for a transport stream too: both are containers that may hold a usable video
            // stream, so the fix is a command that copies the video out. Other content gets the
            // plain request for an elementary stream.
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
            // An empty text stands for a code that has no rate to name, and is reported as a
            // reserved frame rate. Code 4 is tested first because a stream at 29.97 is already at
            // the rate pull-down aims for, so "not 23.976" would miss the point.
            const std::string rate = frame_rate_text(r.frame_rate_code);
            const std::string runs = r.frame_rate_code == 4 ? "runs at 29.97 already"
                                     : rate.empty()         ? "runs at a reserved frame rate, not 23.976"
                                                            : "runs at " + rate + " pictures per second, not 23.976";
            return {"", in + " " + runs + ": the main job is 3:2 pull-down of film to 29.97", rate_choices(r)};
        }
        case ReasonCode::interlaced:
            return {"", in + " has interlaced pictures (" + of_first(r, "progressive_frame = 0") + ")", film_only};
        case ReasonCode::repeats_fields:
            return {"", in + " already repeats fields (" + of_first(r, "repeat_first_field = 1") + ")",
                    "leave out --pulldown, or take the old flags out first with --remove-pulldown"};
        case ReasonCode::target_rate: {
            const std::string rate = frame_rate_text(r.frame_rate_code);
            // The rates are compared as text, so this matches only when the job spells its rate as
            // frame_rate_text does. A 29.97 stream with --frame-rate 29.97 is told that there is
            // nothing to add; any other pair falls through to the missing cadence below.
            if (!rate.empty() && rate == job.frame_rate)
                return {"", in + " runs at " + rate + " already: pull-down to --frame-rate " + rate + " has nothing to add",
                        rate_choices(r)};
            return {"",
                    "no pull-down cadence leads from " + (rate.empty() ? std::string("this stream's rate") : rate) +
                        " to --frame-rate " + job.frame_rate +
                        " (fields repeat up to 30 pictures a second; at 50, 59.94 and 60 whole frames repeat, "
                        "in a progressive sequence)",
                    r.forced ? "leave out --progressive-sequence clear: at --frame-rate " + job.frame_rate +
                                   " whole frames repeat, in a sequence that stays progressive"
                             : rate_choices(r)};
        }
        // Here and in the next case, r.forced tells that an option of the user's led to the
        // problem, not the stream itself. The sentence then names the option in place of the
        // input, as nothing is wrong with the file.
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
        // This describes the output and not the input: the clash arises from the flags the job
        // would write, so the fix is to drop the option that marks the pictures interlaced.
        case ReasonCode::repeat_interlaced:
            return {"",
                    "the output would repeat a field of interlaced pictures (" + pictures_of(r) +
                        " with repeat_first_field = 1 and progressive_frame = 0), which MPEG-2 forbids",
                    "leave out --progressive-frame clear"};
        case ReasonCode::field_pictures:
            return {"", in + " is coded in field pictures (" + of_first(r, "picture_structure 1 or 2") +
                            "): they repeat no field, so the 3:2 cadence would break",
                    "leave out --pulldown: 3:2 pull-down is for frame pictures of progressive film"};
        case ReasonCode::interlaced_in_progressive_sequence:
            return {"",
                    "--progressive-frame clear in a progressive sequence: MPEG-2 allows only progressive frames "
                    "there (decoders warn at every picture)",
                    "give --progressive-sequence clear as well, or leave out --progressive-frame clear"};
        case ReasonCode::progressive_not_frame_coded:
            return {"",
                    in + " has pictures that may not be marked progressive (" +
                        of_first(r, "picture_structure 1 or 2, or frame_pred_frame_dct = 0") +
                        "): progressive_frame 1 needs a frame picture with frame prediction and DCT",
                    "leave out --progressive-frame set"};
        case ReasonCode::mpeg1_aspect: {
            // The display ratio is looked up under its negated value, which keeps it apart from
            // the plain codes 1 to 4 that --aspect also takes.
            const std::string ratio = choice_word("--aspect", -static_cast<int32_t>(job.settings.aspect_ratio), "?");
            // An aspect_code of 0 means no pixel shape fits, and the text then names no code.
            // Otherwise the line count follows from the ratio and the code together: for 4:3, code
            // 8 means 625 lines and another code 525; for the other ratios, code 3 means 625 and
            // another code 525.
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

// An empty result means preflight had no objection. A null stream is handed on as it is, so
// preflight has to cope with a job whose headers were not read.
std::vector<Refusal> check_job(const JobSettings& job, bool frame_rate_given, const StreamStart* stream) {
    std::vector<Refusal> out;
    for (const Reason& r : pulldown::preflight(job, stream)) {
        Refusal refusal = words(r, {job, frame_rate_given});
        // Set here and not in words(), so the key depends on the code alone and stays the same
        // whichever wording was chosen.
        refusal.reason = key(r.code);
        out.push_back(std::move(refusal));
    }
    return out;
}

}  // namespace plughost
