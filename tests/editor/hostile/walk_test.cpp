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
            // A sequence end code with the stream after it does not end the walk either.
            ASSERT_GE(run.output.size(), broken.size());
            // The junk is not a rewritable header, unless it is a sequence header or a group.
            if (value != 0xB3 && value != 0xB8) {
                ASSERT_TRUE(std::equal(junk.begin(), junk.end(), run.output.begin() + static_cast<std::ptrdiff_t>(at)));
            }
        }
    }
}

// An extension start code whose value byte is the last byte of a full block, with only a few
// bytes after it: the peek of its identifier cannot see them, but the stream goes on, and its
// bytes (identifier 15, not a sequence or picture coding extension) must stay as they are.
TEST(Walk, AnExtensionValueEndingAFullBlockIsOnlyRewrittenWithItsIdentifier) {
    const Bytes sequence_header = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x18};
    const Bytes sequence_extension = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
    const Bytes picture_header = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
    const Bytes extension = {0x00, 0x00, 0x01, 0xB5};
    auto s = every_rule();
    s.pulldown = 0, s.remove_pulldown = 1;  // repeat_first_field cleared too
    fuzzjob::JobRunner runner(teststreams::temp_dir());
    for (bool after_picture : {false, true}) {
        Bytes head = sequence_header;
        if (after_picture) {
            head.insert(head.end(), sequence_extension.begin(), sequence_extension.end());
            head.insert(head.end(), picture_header.begin(), picture_header.end());
        }
        head.insert(head.end(), extension.begin(), extension.end());
        for (size_t tail = 1; tail <= 6; ++tail) {
            // A first sequence of one MPEG-1 picture, so that the job finds video and keeps its output;
            // the case's sequence starts afresh after its end code.
            Bytes stream = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00,
                            0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB7};
            stream.resize(block - head.size(), 0);
            stream.insert(stream.end(), head.begin(), head.end());
            stream.insert(stream.end(), tail, 0xFF);
            SCOPED_TRACE(std::string(after_picture ? "after a picture header" : "after a sequence header") + ", " +
                         std::to_string(tail) + " bytes after the block");
            fuzzjob::JobRun run = runner.run(stream, s);
            ASSERT_EQ(run.timer_off_count, 1);
            ASSERT_EQ(run.final_report().rfind(finished, 0), 0u) << run.final_report();
            ASSERT_EQ(run.output.size(), stream.size());
            EXPECT_TRUE(std::equal(stream.begin() + block, stream.end(), run.output.begin() + block));
            EXPECT_EQ(oracle::check_output(stream, run.output, s), "");
        }
    }
}

}  // namespace
