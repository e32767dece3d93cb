#include "job_settings.h"

#include <cstdlib>

#include "options.h"

namespace plughost {

std::string parse_job_settings(const Args& args, JobSettings& s) {
    const Parsed p = parse_options({.command = pulldown_command, .split_any_equals = true}, args);
    using Kind = ParseError::Kind;
    if (p.error.kind == Kind::unknown) return "unknown option '" + p.error.name + "'";
    if (!p.ok()) return p.error.complaint;
    s.help = p.help;
    for (const Given& g : p.given) {
        const std::string name = g.option->name;
        if (name == "--force") s.force = true;
        if (name == "--json") s.json = true;
        if (name == "--dry-run") s.dry_run = true;
        if (name == "--frame-rate") s.frame_rate = g.value;
        if (name == "--remove-pulldown") s.remove_pulldown = true;
        if (name == "--pulldown") s.pulldown = true;
        if (name == "--timecodes") s.timecodes = true;
        if (name == "--drop-frame") s.drop_frame = true;
        if (name == "--field-order") s.field_order = static_cast<FieldOrder>(g.code);
        if (name == "--progressive-sequence") s.progressive_sequence = static_cast<Flag>(g.code);
        if (name == "--progressive-frame") s.progressive_frame = static_cast<Flag>(g.code);
        if (name == "--aspect") s.aspect = g.code;
        if (name == "--stream") s.stream = static_cast<int32_t>(std::strtol(g.value.c_str(), nullptr, 10));
    }
    if (p.words.size() > 2) return "too many paths: '" + p.words[2] + "'";
    if (!p.words.empty()) s.input = p.words[0];
    s.output = p.words.size() > 1 ? p.words[1] : default_output;
    return "";
}

JobArguments host_arguments(const JobSettings& s) {
    JobArguments a;
    a.input = s.input;
    a.output = s.output;
    a.frame_rate = s.frame_rate;
    a.remove_pulldown = s.remove_pulldown ? 1 : 0;
    a.field_order = static_cast<int32_t>(s.field_order);                  // 1 top first, 2 bottom first
    a.timecodes = s.timecodes ? 1 : 0;
    a.progressive_sequence = static_cast<int32_t>(s.progressive_sequence);  // 1 set, 2 clear
    a.progressive_frame = static_cast<int32_t>(s.progressive_frame);
    a.drop_frame = s.drop_frame ? 2 : 0;  // 2 sets the flag
    a.aspect = s.aspect;
    a.pulldown = s.pulldown ? 1 : 0;
    a.container = s.container;
    a.stream = s.stream;
    return a;
}

std::string pulldown_help() {
    return help_text(
        pulldown_command,
        "usage: plughost pulldown [IN [OUT]] [options]\n"
        "  Copies the MPEG-2 video elementary stream IN to OUT (default pulldown.m2v), rewriting\n"
        "  header bits on the way. Without IN: the bundled sample to pulldown.m2v, and without any\n"
        "  option either, the main job: --pulldown --frame-rate 29.97 --timecodes\n"
        "  --progressive-sequence clear (soft 3:2 pull-down of a 23.976 progressive stream).\n",
        33,
        "Before the job the first megabyte of IN is read: a job that would make a stream decoders reject,\n"
        "or that cannot do what it asks (pull-down on MPEG-1, interlaced or 25 fps pictures, a target rate\n"
        "other than 29.97, progressive_sequence left set; time codes on MPEG-1; a file that is no MPEG\n"
        "video stream), is refused with the fix, touching no file.\n"
        "In a program or transport stream (.vob, .mpg, .ts, .m2ts) the video is edited where it lies and\n"
        "every other byte kept; edits of its timing (pull-down, a new frame rate) are refused there.\n"
        "Ctrl-C asks the job to stop (it stops at its next sequence header); a second Ctrl-C quits.\n"
        "Exit status: 0 finished, 1 the job reported an error, 2 bad usage or a refused job, 130 cancelled.\n");
}

}  // namespace plughost
