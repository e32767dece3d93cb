// Every cut point: real streams cut at every byte in and around their headers, at the block
// boundaries and at a sample of other offsets. Each cut job must end cleanly, with exactly one
// "pulldown_timer_off", and write exactly the first bytes of the whole stream's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "job_runner.h"
#include "stream_oracle.h"
#include "test_streams.h"

namespace {

using teststreams::Kind;

struct CutCase {
    Kind kind;
    oracle::JobSettings settings;
};

oracle::JobSettings settings(std::string rate, int remove, int order, int timecode, int prog_seq, int prog_frame,
                             int drop, int aspect, int pulldown) {
    return {std::move(rate), remove, order, timecode, prog_seq, prog_frame, drop, aspect, pulldown};
}

const CutCase cut_cases[] = {
    {Kind::progressive_23976, settings("23.976", 0, 0, 1, 1, 0, 2, 2, 1)},   // add pull-down, time codes
    {Kind::interlaced_2997, settings("29.97", 0, 2, 1, 2, 2, 0, 0, 0)},      // bottom first, clear flags
    {Kind::wide_25, settings("25", 0, 1, 1, 3, 1, 0, 3, 0)},                 // aspect, top first
    {Kind::mpeg1_25, settings("25", 0, 0, 1, 1, 1, 2, 4, 0)},                // only sequence and group headers
    // Remove pull-down. mpeg2enc leaves this small stream progressive at 29.97 without a repeat:
    // video, which a removal to 23.976 would keep as it is, so the removal keeps its rate.
    {Kind::soft_telecine, settings("29.97", 1, 0, 1, 0, 0, 0, 1, 0)},
};

constexpr size_t block = 32768;

bool is_prefix(const std::vector<uint8_t>& s, size_t p) {
    return p + 2 < s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
}

// Offsets 0 to size: all bytes from two before a header's start code to two past its end
// (slices: a sample of them), the block boundaries, the ends, and every 499th byte.
std::vector<size_t> cut_points(const std::vector<uint8_t>& s) {
    std::set<size_t> cuts;
    auto add_range = [&](size_t from, size_t to) {
        for (size_t c = from; c <= to && c <= s.size(); ++c) cuts.insert(c);
    };
    std::vector<size_t> codes;
    for (size_t p = 0; p + 3 < s.size(); ++p)
        if (is_prefix(s, p)) codes.push_back(p);
    size_t slice_number = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        size_t p = codes[i];
        size_t next = i + 1 < codes.size() ? codes[i + 1] : s.size();
        uint8_t value = s[p + 3];
        bool slice = value >= 0x01 && value <= 0xAF;
        if (slice && slice_number++ % 5 != 0) continue;
        size_t end = slice ? p + 8 : std::min(next + 1, p + 160);
        add_range(p >= 2 ? p - 2 : 0, end + 2);
    }
    for (size_t b = block; b < s.size(); b += block) add_range(b - 4, b + 4);
    add_range(0, 8);
    add_range(s.size() >= 8 ? s.size() - 8 : 0, s.size());
    for (size_t c = 0; c < s.size(); c += 499) cuts.insert(c);
    return {cuts.begin(), cuts.end()};
}

// The first start code whose value lies in [low, high].
size_t first_code(const std::vector<uint8_t>& s, uint8_t low, uint8_t high) {
    for (size_t p = 0; p + 3 < s.size(); ++p)
        if (is_prefix(s, p) && s[p + 3] >= low && s[p + 3] <= high) return p;
    return SIZE_MAX;
}

class CutPoints : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPoints, EveryCutEndsCleanlyWithThePrefixOfTheWholeOutput) {
    const auto& stream = teststreams::get(GetParam().kind);
    const auto& s = GetParam().settings;
    fuzzjob::JobRunner runner(teststreams::temp_dir());

    fuzzjob::JobRun whole = runner.run(stream.bytes, s);
    ASSERT_EQ(whole.timer_off_count, 1);
    ASSERT_EQ(whole.final_report().rfind("Process finished after  ", 0), 0u) << whole.final_report();
    ASSERT_EQ(oracle::check_output(stream.bytes, whole.output, s, oracle::Strictness::well_formed), "");
    ASSERT_GE(whole.output.size(), stream.bytes.size());

    const size_t first_picture = first_code(stream.bytes, 0x00, 0x00);
    const size_t first_slice = first_code(stream.bytes, 0x01, 0xAF);
    size_t checked = 0;
    for (size_t cut : cut_points(stream.bytes)) {
        std::vector<uint8_t> part(stream.bytes.begin(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        fuzzjob::JobRun run = runner.run(part, s);
        SCOPED_TRACE(stream.name + " cut at " + std::to_string(cut));
        ASSERT_EQ(run.timer_off_count, 1);
        const std::string report = run.final_report();
        if (report == "File is not an MPEG Video Stream") {
            // No picture before the cut: no video found, and nothing of the copy kept. A cut past the
            // first picture's headers holds a picture.
            EXPECT_FALSE(run.output_exists);
            EXPECT_LE(cut, first_slice);
            continue;
        }
        ASSERT_EQ(report.rfind("Process finished after  ", 0), 0u) << report;
        EXPECT_GT(cut, first_picture + 3) << "a job finished on a cut that holds no picture";
        ASSERT_EQ(oracle::check_output(part, run.output, s, oracle::Strictness::well_formed), "");
        std::vector<uint8_t> expected(whole.output.begin(),
                                      whole.output.begin() + static_cast<std::ptrdiff_t>(std::min(cut, whole.output.size())));
        if (cut == stream.bytes.size()) expected = whole.output;
        ASSERT_EQ(run.output.size(), expected.size());
        auto mismatch = std::mismatch(run.output.begin(), run.output.end(), expected.begin());
        ASSERT_TRUE(mismatch.first == run.output.end())
            << "first difference at " << (mismatch.first - run.output.begin());
        ++checked;
    }
    EXPECT_GT(checked, 200u);
}

std::string case_name(const ::testing::TestParamInfo<CutCase>& info) {
    return teststreams::name(info.param.kind);
}
void PrintTo(const CutCase& c, std::ostream* os) { *os << teststreams::name(c.kind); }

INSTANTIATE_TEST_SUITE_P(RealStreams, CutPoints, ::testing::ValuesIn(cut_cases), case_name);

}  // namespace
