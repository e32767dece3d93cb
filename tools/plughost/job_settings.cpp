/*
 * Turns the words of a pulldown command into a JobSettings, completes it from what is known of the
 * stream, and converts it into script arguments and into text. The steps depend on their order:
 * parse_job_settings records what was asked, apply_presets fills what was left open, and the time
 * code check, host_arguments and settings_text then read the completed frame rate and time code
 * start. The `given` list links the first two steps, since a preset yields to an option named
 * there. Headers and plan may both be null, and the presets then fall back on fixed assumptions.
 */
#include "job_settings.h"

#include <algorithm>
#include <cstdlib>

#include "first_headers.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/time_code.h"
#include "options.h"
#include "pulldown/sequence_plan.h"

namespace plughost {

using pulldown::FieldOrder;
using pulldown::Force;
using pulldown::script_number;

// The settings are filled as the options are walked, so after a complaint about a path they are
// already partly set. A repeated value option overwrites the earlier value, so the last one
// counts.
std::string parse_job_settings(const Args& args, JobSettings& s) {
    // With split_any_equals a word is cut at its equals sign even when the name is unknown:
    // "--foo=3" is then reported as '--foo', not as the whole word.
    const Parsed p = parse_options({.command = pulldown_command, .split_any_equals = true}, args);
    using Kind = ParseError::Kind;
    // The parser leaves the complaint of an unknown option empty, so its text is made here; the
    // other errors bring their own.
    if (p.error.kind == Kind::unknown) return "unknown option '" + p.error.name + "'";
    if (!p.ok()) return p.error.complaint;
    s.help = p.help;
    for (const Given& g : p.given) {
        const std::string name = g.option->name;
        // These five say how the job is run, not which headers it changes. Kept out of `given`,
        // they do not hide that nothing else was asked: "--json" alone still leads apply_presets
        // to the main job.
        if (name != "--force" && name != "--json" && name != "--dry-run" && name != "--write-directly" &&
            name != "--in-place")
            s.given.push_back(name);
        if (name == "--in-place") s.in_place = true;
        if (name == "--force") s.force = true;
        if (name == "--json") s.json = true;
        if (name == "--dry-run") s.dry_run = true;
        if (name == "--write-directly") s.write_directly = true;
        if (name == "--frame-rate") s.frame_rate = g.value;
        if (name == "--remove-pulldown") s.remove_pulldown = true;
        if (name == "--pulldown") s.pulldown = true;
        if (name == "--timecodes") s.timecodes = true;
        if (name == "--drop-frame") s.drop_frame = true;
        // The parser has already checked that from_text accepts this value. Only --start-timecode
        // goes into `given`, but timecodes is set here too, and the presets never switch it off.
        if (name == "--start-timecode") {
            s.start_label = mpeg2::from_text(g.value);
            s.timecodes = true;
        }
        // The table's codes are the script's numbers.
        if (name == "--field-order") s.field_order = pulldown::field_order_of(g.code);
        if (name == "--progressive-sequence") s.progressive_sequence = pulldown::forced(g.code);
        if (name == "--progressive-frame") s.progressive_frame = pulldown::forced(g.code);
        // The sign of the table's code tells the two forms apart: "3" has code 3 and is kept as an
        // aspect code, while "16:9" has code -3 and becomes the DisplayRatio numbered 3, with
        // aspect 0. Both fields are set each time, so a later --aspect fully replaces an earlier
        // one.
        if (name == "--aspect") {
            s.aspect = g.code > 0 ? g.code : 0;
            s.aspect_ratio = g.code < 0 ? static_cast<pulldown::DisplayRatio>(-g.code) : pulldown::DisplayRatio::none;
        }
        if (name == "--stream") s.video.stream = static_cast<int32_t>(std::strtol(g.value.c_str(), nullptr, 10));
        if (name == "--program") s.video.program = static_cast<uint32_t>(std::strtoul(g.value.c_str(), nullptr, 10));
        // Base 0 reads 0x101 and 257 as the same PID; it must stay the base is_pid checks with.
        if (name == "--pid") s.video.pid = static_cast<uint32_t>(std::strtoul(g.value.c_str(), nullptr, 0));
    }
    if (p.words.size() > 2) return "too many paths: '" + p.words[2] + "'";
    // An empty word is a path gone missing in a script, not a request for the sample.
    if (!p.words.empty() && p.words[0].empty()) return "IN is an empty path (leave IN out for the bundled sample)";
    if (p.words.size() > 1 && p.words[1].empty()) return "OUT is an empty path";
    if (!p.words.empty()) s.input = p.words[0];
    s.output_given = p.words.size() > 1;
    s.output = p.words.size() > 1 ? p.words[1] : default_output;
    // This comes after the default name is set, which it replaces. An OUT that was named stays in
    // output, and output_given tells the two cases apart.
    if (s.in_place && !s.output_given) s.output = s.input;
    return "";
}

// Call once after parsing. The presets come first, because the time code start, the "keep" rate
// and the aspect code below are settled from what they leave.
void apply_presets(JobSettings& s, const pulldown::FirstHeaders* h, const pulldown::SequencePlan* plan) {
    // True when the option was not among the words. The field's value could not tell this:
    // "--field-order keep" leaves the same value as no option at all, yet must stop a preset from
    // changing it.
    const auto open = [&](const char* name) { return std::find(s.given.begin(), s.given.end(), name) == s.given.end(); };
    // Any name in `given` prevents this, also --stream, --program or --pid.
    if (s.given.empty()) s.pulldown = true;
    // When both --pulldown and --remove-pulldown are given, this branch alone supplies the
    // presets.
    if (s.pulldown) {
        // Soft 3:2 pull-down of film: the pictures stay progressive frames, shown as ten fields per four.
        s.preset = "main job";
        s.rate_from_preset = open("--frame-rate");
        if (s.rate_from_preset) s.frame_rate = "29.97";
        if (open("--timecodes")) s.timecodes = true;
        // Repeated fields in a progressive sequence would repeat whole frames; at 50, 59.94 and 60
        // whole frames are what repeat, in a sequence that stays progressive.
        const double rate = pulldown::text_to_double(s.frame_rate.c_str());
        // The rate is read after its default is filled in: with no rate given it is 29.97, so the
        // flag is cleared; with 59.94 the flag is left as the stream has it.
        if (open("--progressive-sequence") && rate < 50) s.progressive_sequence = Force::clear;
        if (open("--progressive-frame")) s.progressive_frame = Force::set;
    } else if (s.remove_pulldown) {
        s.preset = "removal of pull-down";
        // Unread (a pipe): taken for pulled-down film. Read: film only when it repeats fields, at the
        // rate its cadence shows (23.976 for 3:2 at 29.97, 24 at 30, 23.976 or 24 at 25, 25 at 29.97).
        bool repeats = !h || h->repeating_pictures > 0;
        uint32_t film = h ? pulldown::film_rate(*h).value_or(0) : 0;  // 0: none seen
        bool soft_film = h && pulldown::soft_film(*h);
        // Where the first megabyte shows no clean cadence (video first, as a hybrid disc may open),
        // the film the whole of IN holds, by its display time.
        if (!soft_film && plan)
            if (const std::optional<pulldown::PlannedFilm> later = pulldown::planned_film(*plan)) {
                // The three values are replaced together, so the rate and the flags describe the
                // same film.
                repeats = true;
                film = later->frame_rate_code;
                soft_film = later->progressive_frames;
            }
        // With IN unread, repeats is true and film is 0, which gives 23.976. With headers that
        // show no repeats and no film in the plan, the rate stays empty here and becomes "keep"
        // below.
        if (repeats && open("--frame-rate")) s.frame_rate = film ? frame_rate_text(film) : "23.976";
        if (repeats && open("--progressive-frame")) s.progressive_frame = Force::set;
        // A progressive sequence again, unless the options given ask for what it forbids.
        const bool allowed = s.field_order != FieldOrder::top && s.progressive_frame != Force::clear;
        // Needs film actually seen: for an unread IN soft_film is false, and the sequence flag is
        // left alone.
        if (soft_film && allowed && open("--progressive-sequence")) s.progressive_sequence = Force::set;
        // Without repeats, top_field_first must be 0 in a progressive sequence.
        const bool progressive = s.progressive_sequence == Force::set ||
                                 (s.progressive_sequence == Force::keep && h && h->progressive_sequence);
        // Bottom writes top_field_first 0. This must follow the line that may set
        // progressive_sequence, as clean soft film gets both: the sequence set, then the order
        // bottom.
        if (progressive && open("--field-order")) s.field_order = FieldOrder::bottom;
        if (h && h->time_codes && open("--timecodes")) s.timecodes = true;
    }
    // Regenerated time codes keep the stream's start: the script functions would count from zero.
    if (s.timecodes && s.start_label) {
        // A label from the words wins over the stream's first time code. A first time code equal
        // to the default TimeCode needs no case of its own, since the start is then zero anyway.
        s.time_code_start = pulldown::TimeCodeStart::given;
    } else if (s.timecodes && h && h->first_time_code && mpeg2::unpack(*h->first_time_code) != mpeg2::TimeCode{}) {
        s.time_code_start = pulldown::TimeCodeStart::stream;
    }
    // No rate asked: every sequence keeps its own (the first sequence's rate would relabel the
    // film of a disc that opens with video).
    if (s.frame_rate.empty()) s.frame_rate = "keep";
    // A ratio can become a code only now, as the code depends on the headers. A result outside 1
    // to 4 gives aspect 0, which leaves the stream's value alone.
    if (s.aspect_ratio != pulldown::DisplayRatio::none) {
        const uint32_t code = pulldown::aspect_code_for(s.aspect_ratio, h);
        s.aspect = code >= 1 && code <= 4 ? static_cast<int32_t>(code) : 0;
    }
}

// Run after apply_presets, whose frame_rate and time_code_start it reads. Notes leave the job
// possible; a complaint is set only for a start label that cannot exist.
TimeCodeCheck check_time_code_options(const JobSettings& s, const pulldown::FirstHeaders* h) {
    TimeCodeCheck c;
    // The rate the time codes count at: the one written, or the stream's own where it is kept.
    uint32_t code = 0;
    for (const mpeg2::FrameRate& r : mpeg2::frame_rates)
        if (r.num && s.frame_rate == r.label) code = r.code;
    // "keep" matches no label in the table, so the first sequence's rate is used. Without headers
    // the code stays 0, and the checks that depend on a rate are skipped.
    if (!code && h && h->sequence) code = h->frame_rate_code;
    const std::string rate = mpeg2::frame_rate(code).label;
    if (s.drop_frame && !s.timecodes)
        c.notes.push_back("--drop-frame changes nothing without --timecodes: the time codes are copied as they are");
    else if (s.drop_frame && code && !mpeg2::has_drop_frame(code))
        c.notes.push_back("--drop-frame changes nothing at " + rate +
                          " fps: drop-frame numbering exists only at 29.97 and 59.94");
    if (s.time_code_start == pulldown::TimeCodeStart::stream && h && h->first_time_code)
        c.notes.push_back("the regenerated time codes start at IN's first, " +
                          mpeg2::text(mpeg2::unpack(*h->first_time_code)) + " (--start-timecode sets another)");
    if (!s.start_label || !code) return c;
    const mpeg2::TimeCode& t = *s.start_label;
    const std::string label = mpeg2::text(t);
    const int base = mpeg2::frame_rate(code).picture_base;
    // At 29.97 the base is 30, so pictures 00 to 29 exist and 30 is refused. The drop-frame test
    // then refuses a label such as 00:01:00;00; base / 15 gives the 2 labels skipped there, and 4
    // at 59.94.
    if (static_cast<int>(t.pictures) >= base)
        c.complaint = "--start-timecode " + label + ": a second holds " + std::to_string(base) + " pictures at " +
                      rate + " fps (00 to " + std::to_string(base - 1) + ")";
    else if (t.drop_frame_flag && mpeg2::skipped_label(t, code))
        c.complaint = "--start-timecode " + label + ": drop-frame numbering skips that label (the first " +
                      std::to_string(base / 15) + " of each minute not divisible by ten)";
    else if (t.drop_frame_flag && !mpeg2::has_drop_frame(code))
        c.notes.push_back("--start-timecode " + label + ": drop-frame numbering exists only at 29.97 and 59.94; at " +
                          rate + " fps the time codes count without it");
    return c;
}

// Expects settings the presets have completed, or frame_rate may still be empty. Options that
// concern only the tool, such as force, json and dry_run, are not passed on.
JobArguments host_arguments(const JobSettings& s) {
    JobArguments a;
    a.input = s.input;
    a.output = s.output;
    a.frame_rate = s.frame_rate;
    a.remove_pulldown = s.remove_pulldown ? 1 : 0;
    a.field_order = script_number(s.field_order);
    a.timecodes = s.timecodes ? 1 : 0;
    a.progressive_sequence = script_number(s.progressive_sequence);
    a.progressive_frame = script_number(s.progressive_frame);
    a.drop_frame = s.drop_frame ? 2 : 0;  // 2 sets the flag
    a.aspect = s.aspect;
    a.pulldown = s.pulldown ? 1 : 0;
    a.container = s.container;
    a.video = s.video;
    a.write_directly = s.write_directly;
    a.in_place = s.in_place;
    a.time_code_start = s.time_code_start;
    // Without a label the default of JobArguments stays; time_code_start says where counting
    // begins.
    if (s.start_label) a.start_label = *s.start_label;
    a.plan = s.plan;
    return a;
}

// Values left at keep, false or 0 are omitted, so the text shows only what the job changes. A
// removal on clean soft film reads "--remove-pulldown --frame-rate 23.976 --field-order bottom
// --progressive-sequence set --progressive-frame set". An aspect asked as a ratio appears as its
// code.
std::string settings_text(const JobSettings& s) {
    std::string t = "--frame-rate " + s.frame_rate;
    if (s.pulldown) t = "--pulldown " + t;
    if (s.remove_pulldown) t = "--remove-pulldown " + t;
    if (s.field_order != FieldOrder::keep)
        t += std::string(" --field-order ") + choice_word("--field-order", script_number(s.field_order), "");
    if (s.timecodes) t += " --timecodes";
    if (s.progressive_sequence != Force::keep)
        t += std::string(" --progressive-sequence ") + (s.progressive_sequence == Force::set ? "set" : "clear");
    if (s.progressive_frame != Force::keep)
        t += std::string(" --progressive-frame ") + (s.progressive_frame == Force::set ? "set" : "clear");
    if (s.drop_frame) t += " --drop-frame";
    if (s.start_label) t += " --start-timecode " + mpeg2::text(*s.start_label);
    if (s.aspect) t += " --aspect " + std::to_string(s.aspect);
    return t;
}

// The option lines between the two texts are generated, with their help starting at column 33. The
// preset values in the first text are written by hand, so a change in apply_presets must be
// repeated here.
std::string pulldown_help() {
    return help_text(
        pulldown_command,
        "usage: plughost pulldown [IN [OUT]] [options]\n"
        "  Copies the MPEG-2 video elementary stream IN to OUT (default pulldown.m2v), rewriting\n"
        "  header bits on the way. Without IN: the bundled sample to pulldown.m2v.\n"
        "  Without any option, or with --pulldown, the main job: soft 3:2 pull-down of a 23.976\n"
        "  progressive stream (--pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear\n"
        "  --progressive-frame set). --remove-pulldown undoes it: --frame-rate 23.976 (or the rate\n"
        "  another cadence shows) --progressive-frame set, and as IN's first megabyte shows:\n"
        "  --progressive-sequence set (with --field-order bottom) for a clean cadence, --timecodes when\n"
        "  its time codes are not all zero. An option given overrides its preset; other options change\n"
        "  only what they name. --pulldown --frame-rate R pulls down to any faster rate R: fields\n"
        "  repeat up to 30, whole frames at 50, 59.94 and 60 (the sequence stays progressive).\n",
        33,
        "Before the job at most the first megabyte of IN is read (not a pipe): a job that would break\n"
        "MPEG-2's rules (top_field_first 1 without a repeat in a progressive sequence, a repeated field\n"
        "on an interlaced picture, pull-down on field pictures or with progressive_sequence left set,\n"
        "progressive_frame 0 in a progressive sequence or 1 on a picture not coded as a frame), or that\n"
        "cannot do what it asks (pull-down on MPEG-1 or interlaced pictures, the main job on a stream not\n"
        "at 23.976, a rate no cadence reaches; a display ratio MPEG-1 has no shape for here; a file that\n"
        "is no MPEG video stream), is refused with the fix, touching no file.\n"
        "In a program or transport stream (.vob, .mpg, .ts, .m2ts) the video is edited where it lies and\n"
        "every other byte kept; edits of its timing (pull-down, a new frame rate) are refused there.\n"
        "Ctrl-C asks the job to stop; a second Ctrl-C quits.\n"
        "Exit status: 0 finished, 1 the job reported an error, 2 bad usage or a refused job, 130 cancelled.\n");
}

}  // namespace plughost
