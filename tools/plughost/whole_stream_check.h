// The checks that need the whole file, not its first megabyte: a removal of pull-down writes one
// film rate into every sequence, which turns video without a cadence beside the film into film at
// the wrong speed; and progressive_sequence 1 is only for pictures coded as progressive frames.
#pragma once

#include <atomic>
#include <vector>

#include "job_checks.h"
#include "job_settings.h"

namespace plughost {

// Reads IN (a regular file) once, read-only, with the editor's own header reading, when the job
// removes pull-down or sets progressive_sequence; none when the job may run or IN was not read.
// An interrupt (the count turning above zero) ends the read early; the caller looks at the count.
std::vector<Refusal> check_whole_stream(const JobSettings& job, const std::atomic<int>& interrupts);

}  // namespace plughost
