// What the end-to-end tests share: the streams made at build time, files, ffprobe, and one pull-down
// job run through the library's exported functions as a host script runs it.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "hostemu.h"
#include "shell.h"

namespace hostemu {
void PrintTo(const Event& e, std::ostream* os);
}

namespace e2e {

using Bytes = std::vector<uint8_t>;

std::string stream_path(const std::string& name);  // a stream made by make_streams.sh
Bytes stream(const std::string& name);             // its bytes
using support::read_file;
using support::write_file;
Bytes concat(std::initializer_list<Bytes> parts);
const Bytes sequence_end_code = {0x00, 0x00, 0x01, 0xB7};
using support::file_size;
using support::quote;
using support::run;
using support::temp_dir;

// ffprobe, per frame in display order: what its MPEG-2 decoder makes of each frame picture.
struct FrameFlags {
    int interlaced_frame, top_field_first, repeat_pict;
    bool operator==(const FrameFlags&) const = default;
};
void PrintTo(const FrameFlags& f, std::ostream* os);
std::vector<FrameFlags> probe_frames(const std::string& path);
// ffprobe, the video stream's entries by name (avg_frame_rate, display_aspect_ratio, nb_read_frames).
std::map<std::string, std::string> probe_stream(const std::string& path);

// The arguments of SETPULLDOWN (after the paths) and DOPULLDOWN.
struct Settings {
    std::string frame_rate;
    int32_t remove_pulldown = 0, field_order = 0, timecodes = 0, progressive_sequence = 0, progressive_frame = 0;
    int32_t drop_frame = 0, aspect = 0, pulldown = 0;
};

struct JobResult {
    int32_t started = 0;                  // DOPULLDOWN's result
    std::vector<hostemu::Event> events;   // variables and items of the job, in order
    std::string pos, frames, gops;        // GETPULLDOWNPOS 1 afterwards
    std::string fsize, average;           // GETPULLDOWNPOS 0 afterwards
    std::string start_pos, start_frames, start_gops;  // with Hook::poll_at_start
    std::vector<std::string> reports() const;
    bool finished() const;  // the last report is the finish text
};

// What the test's thread does besides starting the job: nothing; CANCELPULLDOWN before DOPULLDOWN; or,
// while the worker is held in its "Start process..." report, CANCELPULLDOWN or GETPULLDOWNPOS 1.
enum class Hook { none, cancel_before_job, cancel_at_start, poll_at_start };

// SETPULLDOWN, DOPULLDOWN, then waits for "pulldown_timer_off" (and for the text that follows it
// after a cancellation).
JobResult run_job(const std::string& in, const std::string& out, const Settings& settings,
                  Hook hook = Hook::none);

hostemu::Plugin& editor();  // libpelmark32, loaded once per test process

}  // namespace e2e
