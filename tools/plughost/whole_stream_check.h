// The read of the whole file, not its first megabyte, before a job whose effect depends on every
// sequence: a removal of pull-down follows the core's plan (pulldown/sequence_plan.h), made here once
// and handed to the job; and progressive_sequence 1 is only for pictures coded as progressive frames.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "job_checks.h"
#include "job_settings.h"
#include "pulldown/sequence_plan.h"

namespace plughost {

struct WholeStream {
    std::shared_ptr<const pulldown::SequencePlan> plan;  // none when IN was not read
    std::vector<Refusal> refusals;
    // Pictures the removal may not mark progressive lie in the sequences it changes.
    bool film_not_frame_coded = false;
};

// Reads IN (a regular file) once, read-only, with the editor's own header reading, when the job
// removes pull-down or sets progressive_sequence (as asked, before the presets): none when it does
// neither, or IN could not be read. An interrupt (the count turning above zero) ends the read early;
// the caller looks at the count.
std::shared_ptr<pulldown::SequencePlan> read_whole_stream(const JobSettings& job, const std::atomic<int>& interrupts);

// The same read for pull-down (the presets applied) on a file whose first megabyte opens at the
// rate the job writes and is refused for it (the video a hybrid disc may open with): the core gives
// each sequence its own cadence, so the film may come later. False when the first megabyte shows
// film, which is then not read twice.
bool pulldown_reads_whole_stream(const JobSettings& job, bool frame_rate_given, const StreamStart* start);
std::shared_ptr<pulldown::SequencePlan> read_stream_plan(const JobSettings& job, const std::atomic<int>& interrupts);

// The plan for the job as the presets left it (its film rate), and what it refuses.
WholeStream check_whole_stream(const JobSettings& job, std::shared_ptr<pulldown::SequencePlan> plan);

// Everything that refuses the job as the presets left it: the first megabyte's checks (start: none
// for a pipe) and, for IN read whole, the whole stream's. A removal takes the plan (into job.plan),
// and a first megabyte's pictures that may not be marked progressive are no reason where the plan
// keeps them as they are. Pull-down on a file that opens at its rate is judged by the sequences that
// take a cadence anywhere in it, the ones at that rate kept as they are.
std::vector<Refusal> job_refusals(JobSettings& job, bool frame_rate_given, const StreamStart* start,
                                  std::shared_ptr<pulldown::SequencePlan> whole_read);

}  // namespace plughost
