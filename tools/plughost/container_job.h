// Program and transport streams (.vob, .mpg, .ts, .m2ts) in `plughost pulldown` and `flags`: what
// IN is, the checks only a container needs, and its job through the core linked in (the script
// functions edit elementary streams only). The video is edited where it lies; every other byte of
// the file is copied as it is.
#pragma once

#include <string>

#include "commands.h"
#include "container/demux.h"
#include "job_outcome.h"
#include "job_settings.h"

namespace plughost {

struct ContainerVideo {
    container::Kind kind = container::Kind::elementary;
    bool found = false;  // the container holds an MPEG-1/2 video stream of the number asked
    std::string label;   // "PID 0x100 (stream id 0xE0)", "stream id 0xE0"
};

bool is_container(container::Kind kind);
// "a program stream", "a transport stream", ...
std::string container_words(container::Kind kind);

// What a regular file is, from its first bytes, and its video stream `stream` if it is a container.
ContainerVideo probe_container(const std::string& path, int stream);

// For a container IN: refuses (exit 2) a container without that video stream and an edit that
// would change the video's timing; sets s.container. Returns -1 when the job may go ahead.
int check_container(const Args& args, JobSettings& s, JobOutcome& outcome);

// The job through the editor's core linked in (a container, or time codes that keep their start,
// which the script functions do not), writing OUT, with the same outcome as the library's job.
void run_container_job(const JobSettings& s, JobOutcome& outcome);

}  // namespace plughost
