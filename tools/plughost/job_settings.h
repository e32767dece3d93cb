// What `plughost pulldown` is asked to do, read from its words through the option table, and the
// arguments of SETPULLDOWN and DOPULLDOWN made from it in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "pulldown/preflight.h"
#include "stream_reader.h"

namespace plughost {

// The core's request (what the pre-flight check judges: pull-down, frame rate text, field order,
// progressive flags, time codes, a display ratio), and what only the tool has around it. Its
// frame_rate is empty until the presets fill it in: the stream's own.
struct JobSettings : pulldown::JobRequest {
    std::string input, output;
    bool drop_frame = false;
    std::optional<mpeg2::TimeCode> start_label;  // --start-timecode
    // Where the regenerated time codes start, once the presets have read IN's first time code.
    pulldown::TimeCodeStart time_code_start = pulldown::TimeCodeStart::zero;
    int32_t aspect = 0;  // aspect_ratio_information 1 to 4; 0 leaves it (aspect_ratio: asked by ratio, not yet a code)
    std::vector<std::string> given;  // the options of the job given (not --force, --json, --dry-run)
    std::string preset;              // "main job", "removal of pull-down", or "" for none
    // --stream, --program, --pid: the video inside a container.
    container::VideoChoice video;
    container::Kind container = container::Kind::elementary;  // what IN is (container_job.cpp)
    bool mid_stream = false;  // IN's video begins before its first sequence header
    bool help = false;
    bool force = false;
    bool json = false;
    bool dry_run = false;
    bool in_place = false;      // the changes written back into IN; OUT is IN (in_place_job.h)
    bool output_given = false;  // OUT was among the words
    bool write_directly = false;  // --write-directly: OUT written in place where no new file can be made
    // A removal's plan, made from the whole of IN before the job (whole_stream_check.h).
    std::shared_ptr<const pulldown::SequencePlan> plan;
};

constexpr const char* default_output = "pulldown.m2v";

// Empty on success, else the complaint.
std::string parse_job_settings(const Args& args, JobSettings& s);

// The presets, for what the options given leave open: no option, or --pulldown alone, is the main
// job; --remove-pulldown undoes it as far as the first headers tell (headers: null when unread).
// Then the frame rate left open is the stream's own, and an aspect's display ratio its code.
// plan: the whole of IN read, for a removal (null when unread).
void apply_presets(JobSettings& s, const pulldown::FirstHeaders* headers, const pulldown::SequencePlan* plan = nullptr);

// What the time code options change nothing of, or cannot do, at the job's rate: notes, and a
// complaint (a usage error) for a first label that cannot exist.
struct TimeCodeCheck {
    std::vector<std::string> notes;
    std::string complaint;
};
TimeCodeCheck check_time_code_options(const JobSettings& s, const pulldown::FirstHeaders* headers);

// The arguments as the host passes them to SETPULLDOWN and DOPULLDOWN: the one place the settings
// become the script's numbers.
JobArguments host_arguments(const JobSettings& s);

// The job as options, presets filled in: "--pulldown --frame-rate 29.97 --timecodes ...".
std::string settings_text(const JobSettings& s);

// The help of `plughost pulldown`.
std::string pulldown_help();

}  // namespace plughost
