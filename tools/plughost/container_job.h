// Program and transport streams (.vob, .mpg, .ts, .m2ts) in `plughost pulldown` and `flags`: what
// IN is, the checks only a container needs, and its job through the core linked in (the script
// functions edit elementary streams only). The video is edited where it lies; every other byte of
// the file is copied as it is.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "container/demux.h"
#include "job_outcome.h"
#include "job_settings.h"
#include "json.h"
#include "piped_input.h"

namespace plughost {

struct ContainerVideo {
    container::Kind kind = container::Kind::elementary;
    bool found = false;  // the container holds the MPEG-1/2 video asked for
    std::string label;   // "PID 0x100 (stream id 0xE0)", "stream id 0xE0"
    std::vector<container::Program> programs;  // a transport stream's, as far as they were read
};

bool is_container(container::Kind kind);
// "a program stream", "a transport stream", ...
std::string container_words(container::Kind kind);

// What a regular file is, from its first bytes, and the video chosen if it is a container.
ContainerVideo probe_container(const std::string& path, container::VideoChoice video);
// The same of a pipe's bytes read ahead (ended: they are the whole input).
ContainerVideo probe_bytes(const std::vector<uint8_t>& bytes, bool ended, container::VideoChoice video);

// "programs": [{"program_number": 1, "map_pid": 4096, "video_pids": [256]}, ...]
void json_programs(Json& j, const std::vector<container::Program>& programs);

// What a job or a look at IN copied unread, in words (none when nothing was): the start of a
// recording cut mid-stream, and as a warning the packets that could not be read.
// listing: of flags, which lists what it reads (else of a job, which copies it).
std::vector<std::string> passed_over_lines(const pulldown::PassedOver& passed, const std::string& input,
                                           bool listing);
// "passed_over": {"lead_bytes": ..., "lead_pictures": ..., "unreadable_packets": ..., "unreadable_at": [...]}
void json_passed_over(Json& j, const pulldown::PassedOver& passed);

// What --stream, --program and --pid ask for: "video PID 0x101", "video stream 1 in program 2".
std::string video_asked(const container::VideoChoice& c);

// "program 1: video PID 0x100; program 2: video PID 0x101, 0x102"; "" for none.
std::string programs_text(const std::vector<container::Program>& programs);

// For a container IN: refuses (exit 2) a container without that video stream and an edit that
// would change the video's timing; sets s.container. Returns -1 when the job may go ahead. A pipe
// IN is known by what was read ahead of it (piped active).
int check_container(const Args& args, JobSettings& s, JobOutcome& outcome, const PipedInput& piped);

// The job on a container, on video cut mid-stream (which the script functions refuse), or with time
// codes that keep their start (which they count from zero), through the core linked in, writing
// OUT, with the same outcome as the library's job.
void run_container_job(const JobSettings& s, JobOutcome& outcome);

}  // namespace plughost
