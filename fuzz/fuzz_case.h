// One fuzz input: four bytes of job settings, then the stream. Decoding, running and judging it
// is shared by the fuzz target and the replay test of kept inputs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "job_runner.h"
#include "stream_oracle.h"

namespace fuzzjob {

// Frame-rate texts the fuzzer picks from: the three rates in several spellings, and texts the
// job has to refuse.
extern const std::vector<std::string> frame_rate_texts;

constexpr size_t settings_bytes = 4;
constexpr size_t block_bytes = 32768;

struct FuzzCase {
    oracle::JobSettings settings;
    // Zero bytes put in front of the stream, so that its first headers straddle a block boundary.
    size_t padding = 0;
    std::vector<uint8_t> stream;  // padding included
};

// byte 0: frame-rate text; byte 1: remove (bit 0), field order (bits 1-2), time codes (bit 3),
//   progressive_sequence (bits 4-5), progressive_frame (bits 6-7);
// byte 2: drop frame (bits 0-1), aspect code + 1 (bits 2-5), pull-down (bits 6-7, 3 meaning -1);
// byte 3: 0 no padding, else 32768 - byte 3 zero bytes in front. Missing bytes count as 0.
FuzzCase decode(std::span<const uint8_t> data);
// The four settings bytes of a case (for seeds); the inverse of decode for representable settings.
std::vector<uint8_t> encode_settings(size_t rate_index, const oracle::JobSettings& s, uint8_t padding_byte);

// Runs the case and checks the job: exactly one "pulldown_timer_off", as the last event, after a
// final report; the output judged by the oracle; a finished job's output cut only at a sequence end
// code, a rejected one's only whole blocks before the first start code; with compare_literal, the same output, reports and
// statistics from the bit-by-bit cursor. Empty when all holds, else what failed.
std::string run_and_judge(JobRunner& runner, const FuzzCase& c, bool compare_literal = true);

}  // namespace fuzzjob
