// How the worker tells the host about the job.
#pragma once

#include "pulldown/job_record.h"

namespace pulldown {

// Thrown once the job's end has been reported; the worker thread's routine catches it.
struct JobDone {};

// Sets "pelmark.report" (at most 2047 characters), then triggers "pulldown_call".
void report_status(PulldownJob& job, const char* text);
// Triggers "pulldown_timer_off".
void stop_progress_timer(PulldownJob& job);
// The fatal stop: the text, both files released, the timer item.
void end_with_error(PulldownJob& job, const char* text);

}  // namespace pulldown
