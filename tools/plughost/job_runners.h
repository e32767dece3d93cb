// The two ways `plughost pulldown` runs a job; each fills the same outcome and shows the status
// texts (unless --json) as it gets them.
#pragma once

#include <atomic>
#include <string>

#include "job_outcome.h"

namespace plughost {

// Ctrl-C presses, and SIGTERM and SIGHUP alike: the first asks the job to stop, the second quits at
// once; stop_signal is the first one's number.
extern std::atomic<int> interrupts;
extern std::atomic<int> stop_signal;
extern "C" void on_interrupt(int signal);
// Catches the signals that stop a job from here to the process's end; a job's runner looks at
// `interrupts` once it runs.
void catch_stops();
// "cancelling (Ctrl-C again to quit)", or as the signal that asked it.
void say_cancelling();
// The job's unfinished new file beside OUT, which a quit at once removes; before the handler is set.
void remember_unfinished_output(const std::string& output);

// The job through pelmark32's script functions, driven as a host script drives it. Returns -1 when
// the job ran, else the exit status of a job that never ran (its reason said on standard error).
int run_library_job(const JobSettings& settings, JobOutcome& outcome);

// The editor's whole job without a file written, and per field what it would change.
void run_dry_job(const JobSettings& settings, JobOutcome& outcome);

}  // namespace plughost
