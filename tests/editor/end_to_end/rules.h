// The editor's rewriting rules as the tests expect them, stated once: what each picture, sequence
// header and group of pictures is to carry after a job with given settings.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "es_reader.h"
#include "support.h"

namespace e2e {

struct Flags {
    bool tff, rff, chroma_420_type, progressive_frame;
    bool operator==(const Flags&) const = default;
};
void PrintTo(const Flags& f, std::ostream* os);
Flags flags_of(const Picture& p);

// The flags a picture is to carry. Under pull-down: the cadence from its sequence's own rate to the
// rate written, F = 2 x R_out / R_in fields a frame, the picture at display index n showing
// floor((n + 1) F) - floor(n F) fields (whole frames in a progressive sequence), top first while
// floor(n F) is even (the other way round for bottom first); only on a frame picture coded with
// frame_pred_frame_dct 1, every other picture and every sequence without a cadence keeping its flags.
// Else the forced field order; then forcing of progressive_frame where the picture may take it,
// removal. progressive_sequence is the value written.
Flags expected_flags(const Settings& s, const Picture& p, bool progressive_sequence);
// Whether pull-down has a cadence from the first sequence's rate (or the job is refused there).
bool pulldown_refused(const Settings& s, const Stream& in);
bool expected_progressive_sequence(const Settings& s, bool own);
// A removal keeps video as it is: on a stream of one kind, one without a repeat whose pictures are
// coded interlaced (progressive_frame 0 on field pictures or with frame_pred_frame_dct 0), or that
// runs faster than the film rate asked, which no film shown through a cadence goes so long without
// repeating (the test streams last seconds).
bool removal_keeps(const Settings& s, const Stream& in);
// The frame_rate_code a sequence is to carry: its own where a removal keeps it or no rate is
// written, else the rate written.
unsigned expected_frame_rate_code(const Settings& s, const Stream& in, unsigned own);

// frame_rate_code of the rates the editor writes ("23.976" 1, "24" 2, "25" 3, "29.97" 4, "30" 5, "50" 6,
// "59.94" 7, "60" 8); 0 for any other text, which keeps each sequence's own code.
unsigned frame_rate_code(const std::string& rate);
// The time code's whole pictures a second for a frame_rate_code (24 for 23.976, 30 for 29.97, 60 for
// 59.94); 0 for a code without a rate.
uint32_t time_code_base(unsigned frame_rate_code);

// The time code each group of an output is to carry: the display time of the pictures before it,
// from the fields they show as written, in whole frames at the rate of the group's own sequence;
// drop-frame labels at 29.97 and 59.94 when drop is set. Counted label by label, as a clock would, so
// that it shares no arithmetic with the editor. A group whose sequence has no rate keeps `kept`.
std::vector<uint32_t> expected_time_codes(const Stream& output, bool drop, const Stream& kept);

}  // namespace e2e
