// One pull-down job through the real library, loaded by the host emulator: the library is loaded
// for the job and unloaded after it, so every event the worker sends is counted.
#pragma once

#include <string>
#include <vector>

#include "hostemu.h"
#include "stream_oracle.h"

namespace libraryjob {

struct Result {
    bool started = false;  // DOPULLDOWN returned 1
    bool ended = false;    // "pulldown_timer_off" came within the hang guard
    int timer_off_count = 0;
    std::vector<std::string> reports;
    std::string final_report;
    // GETPULLDOWNPOS 1, then 0, after the job.
    std::string pos, frames, gops, fsize, average;
};

Result run(const std::string& input, const std::string& output, const oracle::JobSettings& settings);

}  // namespace libraryjob
