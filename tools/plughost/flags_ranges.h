// flags' ranges: the runs of sequences of one kind (film with its cadence named, interlaced video,
// progressive without repeats, a cadence mixed with video) by pictures, display time and time
// codes, and what the main job and a removal of pull-down would do with each, by the cadence
// module's rules, without running a job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mpeg2/cadence.h"
#include "stream_flags.h"

namespace plughost {

class Json;

// What a job would do with a range.
struct RangeAction {
    bool changes = false;
    std::string what;  // "3:2 added", "kept (at 29.97 already)", "repeats cleared, back to 23.976"
    bool operator==(const RangeAction&) const = default;
};

struct KindRange {
    PictureRange pictures;
    std::string kind;  // "film, 3:2 soft pull-down (23.976 film at 29.97)", "interlaced video, 29.97"
    RangeAction main_job, removal;
};

// Takes each sequence's range as flags reads it; at the end, the runs.
class KindRanges {
public:
    void add(PictureRange sequence);
    std::vector<KindRange> runs() const;
    // Why the main job would not run at all ("" when it would): it starts only on 23.976.
    std::string main_job_refused() const;

private:
    std::vector<PictureRange> sequences_;
};

void print_kind_ranges(const KindRanges& ranges);
void json_kind_ranges(Json& j, const KindRanges& ranges);

}  // namespace plughost
