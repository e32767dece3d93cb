// pulldown FILE --in-place: the changes written back into FILE (src/pulldown/in_place.h), its checks
// before anything is touched, and the roll-back of an edit that did not finish, which every run of
// plughost on a file makes first (and `plughost undo FILE` on its own).
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "job_outcome.h"

namespace plughost {

// A usage complaint about --in-place's words (no OUT, an IN that is a file), or "".
std::string in_place_usage(const JobSettings& s);

// Refuses, before anything is touched, an in-place job on a pipe, a device, a file or folder that
// cannot be written, or a file another in-place job is editing. Returns the exit status of a
// refused job, else -1.
int check_in_place(const JobSettings& s);

// The job itself, linked in; a stop signal (caught by the caller) cancels it.
void run_in_place_job(const JobSettings& s, JobOutcome& outcome);

// Rolls back an unfinished in-place edit of each file the words name, saying so on standard error.
// Returns the exit status when a file cannot be used now (another job edits it, its roll-back
// failed), else -1.
// foreign_fails: a journal that does not match its file is a failure (undo), not only a warning.
int roll_back_named_files(const char* command, const Args& words, bool foreign_fails = false);

}  // namespace plughost
