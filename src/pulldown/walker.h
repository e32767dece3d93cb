// The stream walker: the video sequence syntax, start code by start code.
#pragma once

#include "pulldown/job_record.h"

namespace pulldown {

enum class WalkEnd {
    finished,   // the sequence end code that ends the input, or the end of the stream
    cancelled,  // the cancel request seen at a sequence header, group, picture, search or block end
    failed,     // the stream failed; its error is in the cursor's failure
    not_mpeg,   // the first start code is not a sequence header
};

// Walks the opened stream from its first start code, runs the handler the syntax places at each
// one, and reports "Start process..." once the first sequence header has been read. Returns how
// the walk ended; finishing, cancelling and reporting the end are the caller's.
WalkEnd walk_stream(PulldownJob& job);

// A look at a stream that changes nothing: the input opened, no output, the cursor only reading;
// the same walk, with every header told to job.observer. Returns how the walk ended (a failure's
// error is in the cursor's failure). Nothing is reported to the host but "Start process...".
WalkEnd look_at_stream(PulldownJob& job, const char* path);

}  // namespace pulldown
