// How a pull-down job ended, filled alike by the job through the library (job_runner.cpp) and by
// the dry run (dry_run_job.cpp), and printed by one text printer and one JSON printer.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_problems.h"
#include "job_checks.h"
#include "job_settings.h"
#include "json.h"
#include "pulldown/job_record.h"
#include "pulldown/status.h"
#include "stream_flags.h"

namespace plughost {

enum class JobEnd : uint8_t { running, finished, cancelled, failed };

// The statistics as GETPULLDOWNPOS publishes them.
struct Statistics {
    std::string fsize, average, pos, frames, gops;
};

// Per field a dry run saw: the headers where the job changes it and where it stays.
struct FieldTally {
    std::string field;
    uint64_t changed = 0, kept = 0;
};

struct JobOutcome {
    JobEnd end = JobEnd::running;
    pulldown::Error error = pulldown::Error::none;  // what failed the job, if its text is a known one
    std::vector<std::string> reports;                // the status texts, in order
    Statistics statistics;
    std::vector<std::string> messages;  // this tool's, said on standard error as they came

    bool dry_run = false;
    FileState output_before, output_after;  // of a real job
    std::vector<FieldTally> tallies;                 // of a dry run
    std::vector<DisplayedPicture> first_pictures;    // of a dry run: before and after, in display order
    // Of a dry run: the runs of sequences the job changes and keeps, in display order, with what it does.
    struct Range {
        PictureRange pictures;
        std::string what;  // "cadence added, 23.976 -> 29.97 3:2", "kept: at 29.97 already (interlaced video)"
    };
    std::vector<Range> ranges;
    pulldown::PassedOver passed_over;  // of a job run by the core linked in
    bool input_size_counted = false;  // the input had no size to ask for (a pipe): the bytes read are its size
    // Whether the job changed no header: from a dry run's tallies, or the two files of a real job
    // (unknown where one of them is no file on a disk).
    std::optional<bool> unchanged;
    // An edit in place: the runs of bytes it changed (or would change) and their bytes.
    bool in_place = false;
    uint64_t changes = 0, changed_bytes = 0;
    int stopped_by = SIGINT;  // the signal that cancelled the job (SIGINT, SIGTERM, SIGHUP): exit status 128 + it

    // A status text of the worker; the first error stays the outcome.
    void add_report(const std::string& text);
    // A message of this tool, on standard error and kept for --json.
    void say(const std::string& line);
    int exit_status() const;
};

// The file and the system's reason beside the editor's own text, and what the output of a real job
// that did not finish holds.
void explain(JobOutcome& outcome, const JobSettings& settings);

// The outcome after the job: the text (unless --json), the JSON object (with --json).
void print_outcome(const JobOutcome& outcome, const JobSettings& settings, const std::vector<Refusal>& refusals);

// The JSON pieces that more than one outcome of `plughost pulldown` shows.
void json_refusals(Json& j, const std::vector<Refusal>& refusals);
void print_json(const Json& j);
// With --json, the object of a job refused before it started; exit status 2.
void print_json_refused(const JobSettings& settings, const std::vector<Refusal>& refusals);

// "48.000000" reads better as "48".
std::string whole(const std::string& fixed);

}  // namespace plughost
