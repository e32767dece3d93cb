// The checks made before a pull-down job starts, as the core finds them (pulldown::preflight), in
// words: each names the problem and its fix.
#pragma once

#include <string>
#include <vector>

#include "first_headers.h"

namespace plughost {

struct Refusal {
    std::string reason;   // a short key for scripts: "mpeg1_pulldown", "interlaced", ...
    std::string problem;
    std::string fix;
};

struct JobAsked {
    std::string input;
    bool pulldown = false, remove_pulldown = false, timecodes = false;
    int progressive_sequence = 0;  // 1 set, 2 clear, else left as it is
    std::string frame_rate;        // what the job writes
    bool frame_rate_given = false; // else the stream's own
};

// stream is null when the input could not be read ahead (a pipe, or a file the editor will report).
std::vector<Refusal> check_job(const JobAsked& job, const StreamStart* stream);

}  // namespace plughost
