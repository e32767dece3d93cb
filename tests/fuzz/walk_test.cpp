// The walk on streams that break the syntax or straddle blocks: it never stalls, never writes
// outside the fields the rules rewrite, and a block boundary anywhere in a header changes nothing.
#include <gtest/gtest.h>

#include "job_runner.h"
#include "stream_oracle.h"
#include "test_streams.h"

namespace {

using Bytes = std::vector<uint8_t>;
using teststreams::Kind;

constexpr size_t block = 32768;
constexpr const char* finished = "Process finished after  ";

oracle::JobSettings every_rule() {
    oracle::JobSettings s;
    s.frame_rate = "29.97";
    s.field_order = 2, s.timecode = 1, s.progressive_sequence = 2, s.progressive_frame = 1, s.aspect = 2;
    s.drop_frame = 2, s.pulldown = 1;
    return s;
}

std::vector<size_t> prefixes(const Bytes& s) {
    std::vector<size_t> found;
    for (size_t p = 0; p + 3 < s.size(); ++p)
        if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) found.push_back(p);
    return found;
}

bool is_slice(uint8_t value) { return value >= 0x01 && value <= 0xAF; }

// Zeros in front of a stream are passed over and copied; they move every header across the first
// block boundary in turn, and the rest of the output must not change.
TEST(Walk, ABlockBoundaryInsideAnyHeaderChangesNothing) {
    const Kind kinds[] = {Kind::interlaced_2997, Kind::wide_25, Kind::soft_telecine};
    fuzzjob::JobRunner runner(teststreams::temp_dir());
    for (Kind kind : kinds) {
        const auto& stream = teststreams::get(kind);
        const auto s = every_rule();
        const fuzzjob::JobRun plain = runner.run(stream.bytes, s);
        ASSERT_EQ(plain.final_report().rfind(finished, 0), 0u);
        std::vector<size_t> codes = prefixes(stream.bytes);
        size_t jobs = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            size_t p = codes[i];
            if (is_slice(stream.bytes[p + 3]) || p >= 4 * block) continue;
            size_t end = i + 1 < codes.size() ? codes[i + 1] : stream.bytes.size();
            for (size_t at = p; at <= end && at < p + 140; ++at) {
                const size_t zeros = block - at % block;
                Bytes padded(zeros, 0);
                padded.insert(padded.end(), stream.bytes.begin(), stream.bytes.end());
                fuzzjob::JobRun run = runner.run(padded, s);
                SCOPED_TRACE(stream.name + ": boundary at stream offset " + std::to_string(at));
                ASSERT_EQ(run.timer_off_count, 1);
                ASSERT_EQ(run.final_report().rfind(finished, 0), 0u) << run.final_report();
                ASSERT_EQ(run.frames_done, plain.frames_done);
                ASSERT_EQ(run.gops_done, plain.gops_done);
                ASSERT_EQ(run.output.size(), zeros + plain.output.size());
                ASSERT_TRUE(std::equal(plain.output.begin(), plain.output.end(), run.output.begin() + zeros));
                ++jobs;
            }
        }
        EXPECT_GT(jobs, 100u) << stream.name;
    }
}

// A start code of every value, with bytes no header accepts, after each kind of header: the job
// still ends with one report and one "pulldown_timer_off", and only rewritable fields change.
TEST(Walk, AnyStartCodeAnywhereNeitherStallsNorWritesOutsideTheSyntax) {
    const Bytes& stream = teststreams::get(Kind::interlaced_2997).bytes;
    const auto s = every_rule();
    // After the first header of each of these values, the extensions being the sequence extension
    // and the first picture coding extension (slices: the first slice).
    const struct {
        uint8_t value;
        int occurrence;
    } after[] = {{0xB3, 1}, {0xB5, 1}, {0xB8, 1}, {0x00, 1}, {0xB5, 2}, {0x01, 1}};
    std::vector<size_t> codes = prefixes(stream);
    fuzzjob::JobRunner runner(teststreams::temp_dir());
    for (auto [kind, occurrence] : after) {
        size_t i = 0;
        for (int seen = 0;; ++i)
            if (stream[codes[i] + 3] == kind && ++seen == occurrence) break;
        const size_t at = codes[i + 1];
        for (int value = 0; value < 256; ++value) {
            Bytes junk = {0x00, 0x00, 0x01, static_cast<uint8_t>(value), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            Bytes broken(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
            broken.insert(broken.end(), junk.begin(), junk.end());
            broken.insert(broken.end(), stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
            fuzzjob::JobRun run = runner.run(broken, s);
            SCOPED_TRACE("start code " + std::to_string(value) + " at " + std::to_string(at));
            ASSERT_EQ(run.timer_off_count, 1);
            ASSERT_EQ(run.final_report().rfind(finished, 0), 0u) << run.final_report();
            ASSERT_EQ(oracle::check_output(broken, run.output, s), "");
            if (value == 0xB7) {
                // A sequence end code ends the walk there; the output stops after its prefix.
                ASSERT_EQ(run.output.size(), at + 3);
                continue;
            }
            ASSERT_GE(run.output.size(), broken.size());
            // The junk is not a rewritable header, unless it is a sequence header or a group.
            if (value != 0xB3 && value != 0xB8) {
                ASSERT_TRUE(std::equal(junk.begin(), junk.end(), run.output.begin() + static_cast<std::ptrdiff_t>(at)));
            }
        }
    }
}

}  // namespace
