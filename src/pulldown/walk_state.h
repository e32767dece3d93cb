// Where a walk stands and what stops it, in one place: the requests other threads make of it (a
// cancel, the library's unload), whether its counts are still the running job's, and how its stream
// has ended for the cursor (the end of the input, a cancel seen, a failure, a search that found no
// start code). The cursor owns it and moves it; the walk, the job and its host read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pulldown/status.h"

namespace pulldown {

struct WalkState {
    // Written by other threads at any time.
    std::atomic<int32_t> cancel_requested{0};  // CANCELPULLDOWN; a job's start clears it
    std::atomic<int32_t> stop_requested{0};    // the library unloads: the next block's read fails
    // From a job's start until its timer item: its counts belong to the running job, and a
    // configuration for the next job leaves them alone.
    std::atomic<bool> counting{false};
    // A read made for a job before its walk (sequence_plan.h) ends on that job's cancel or stop too.
    const WalkState* follows = nullptr;

    // The cursor's own; the rest of the job only reads them.
    bool end_of_stream = false;  // the input is exhausted, a cancel was seen, or the stream failed
    bool cancelled = false;      // the cancel request was seen: the stream ended there
    bool search_ended = false;   // a search for the next start code found none: the walk is over
    Error failure = Error::none; // the stream failed with this error; the first one stays
};

// The cursor's part back to a fresh stream; the requests and `counting` stay.
inline void reset_stream_state(WalkState& w) {
    w.end_of_stream = w.cancelled = w.search_ended = false;
    w.failure = Error::none;
}

}  // namespace pulldown
