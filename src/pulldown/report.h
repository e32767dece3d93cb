// How the worker tells the host about the job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pulldown/job_record.h"
#include "pulldown/status.h"

namespace pulldown {

// Sets "pelmark.report" (at most 2047 characters), then triggers "pulldown_call".
void report_status(PulldownJob& job, const char* text);
// The same with the text of an error: the one place an error becomes the text the host sees.
void report_error(PulldownJob& job, Error error);
// Ends the job's counting, then triggers "pulldown_timer_off".
void stop_progress_timer(PulldownJob& job);

// What a finished job left as it was where its settings asked for a change, one text a note ("Note:
// ..."), in the order the host is told them, before the finish report.
std::vector<std::string> note_texts(const JobNotes& notes);

// "%d min. %d sec.": whole minutes (not limited to 59) and the seconds left over.
std::string format_elapsed(int64_t seconds);

}  // namespace pulldown
