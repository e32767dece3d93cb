// The checks that need the whole file, not its first megabyte: a removal of pull-down writes one
// film rate into every sequence, which turns video without a cadence beside the film into film at
// the wrong speed; and progressive_sequence 1 is only for pictures coded as progressive frames.
#pragma once

#include <vector>

#include "job_checks.h"
#include "job_settings.h"

namespace plughost {

// Reads IN (a regular file) once, read-only, with the editor's own header reading, when the job
// removes pull-down or sets progressive_sequence; none when the job may run or IN was not read.
std::vector<Refusal> check_whole_stream(const JobSettings& job);

}  // namespace plughost
