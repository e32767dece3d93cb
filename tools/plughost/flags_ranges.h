// flags' ranges: the runs of sequences of one kind (film with its cadence named, interlaced video,
// progressive without repeats, a cadence mixed with video) by pictures, display time and time
// codes, and what the main job and a removal of pull-down would do with each, decided as
// `plughost pulldown` decides them (its presets and refusals, the core's plan of a removal and the
// cadence module's rules), without running either job.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "first_headers.h"
#include "stream_flags.h"

namespace plughost {

class Json;

// What a job would do with a range.
struct RangeAction {
    bool changes = false;
    std::string what;  // "3:2 added", "kept (at 29.97 already)", "pull-down removed, back to 23.976"
    bool operator==(const RangeAction&) const = default;
};

struct KindRange {
    PictureRange pictures;
    std::string kind;  // "film, 3:2 soft pull-down (23.976 film at 29.97)", "interlaced video, 29.97"
    RangeAction main_job, removal;
};

class KindRanges {
public:
    // Each sequence's range as flags reads it.
    void add(PictureRange sequence);
    // The decisions, once the stream is read, for the jobs on it as a file: start is its first
    // megabyte; kind and video: the video inside a program or transport stream.
    void decide(const std::string& file, const StreamStart* start, container::Kind kind, container::VideoChoice video);
    const std::vector<KindRange>& runs() const { return runs_; }
    // Why the job would not run at all ("" when it would).
    const std::string& main_job_refused() const { return main_job_refused_; }
    const std::string& removal_refused() const { return removal_refused_; }

private:
    std::deque<PictureRange> sequences_;  // one a sequence: a deque grows without copying them all
    std::vector<KindRange> runs_;
    std::string main_job_refused_, removal_refused_;
};

void print_kind_ranges(const KindRanges& ranges);
void json_kind_ranges(Json& j, const KindRanges& ranges);

}  // namespace plughost
