// The checks made before a pull-down job starts, as the core finds them (pulldown::preflight), in
// words: each names the problem and its fix.
#pragma once

#include <string>
#include <vector>

#include "first_headers.h"
#include "job_settings.h"

namespace plughost {

struct Refusal {
    std::string reason;   // a short key for scripts: "mpeg1_pulldown", "interlaced", ...
    std::string problem;
    std::string fix;
};

// stream is null when the input could not be read ahead (a pipe, or a file the editor will report).
// frame_rate_given: the rate was asked for, not the stream's own or a preset's.
std::vector<Refusal> check_job(const JobSettings& job, bool frame_rate_given, const StreamStart* stream);

}  // namespace plughost
