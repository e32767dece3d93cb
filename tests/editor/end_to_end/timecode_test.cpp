// Regenerated time codes of the groups of pictures, read back from the output with the tests' reader.
#include <gtest/gtest.h>

#include <map>

#include "es_reader.h"
#include "rules.h"
#include "support.h"

namespace e2e {
namespace {

struct TimeCodeCase {
    const char* name;
    const char* input;
    Settings settings;
    uint32_t base;                                  // 0: the time codes stay as they were
    std::map<uint32_t, const char*> written_out;    // pictures before a group -> its time code
};
void PrintTo(const TimeCodeCase& c, std::ostream* os) { *os << c.name; }

// long.m2v: closed groups of 10 pictures, 1511 pictures in all.
const TimeCodeCase time_code_cases[] = {
    {"At2997", "long.m2v", {.frame_rate = "29.97", .timecodes = 1}, 30,
     {{0, "00:00:00:00"}, {10, "00:00:00:12"}, {30, "00:00:01:07"}, {1440, "00:01:00:00"}, {1500, "00:01:02:15"}}},
    {"DropFrameFlag", "long.m2v", {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 2}, 30,
     {{0, "drop 00:00:00:00"}, {1440, "drop 00:01:00:00"}}},
    {"At25", "long.m2v", {.frame_rate = "25", .timecodes = 1}, 25,
     {{0, "00:00:00:00"}, {100, "00:00:05:00"}, {1440, "00:01:12:00"}}},
    {"At23976", "long.m2v", {.frame_rate = "23.976", .timecodes = 1}, 24,
     {{20, "00:00:01:01"}, {1440, "00:01:15:00"}}},
    // The ratio holds with pull-down too; the pictures are counted the same.
    {"WithPulldown", "long.m2v", {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .pulldown = 1}, 30,
     {{10, "00:00:00:12"}, {1440, "00:01:00:00"}}},
    // Groups of 15: an odd count of pictures is rounded down to a pair first.
    {"OddCounts", "soft32.m2v", {.frame_rate = "29.97", .timecodes = 1}, 30,
     {{0, "00:00:00:00"}, {15, "00:00:00:17"}, {30, "00:00:01:07"}, {45, "00:00:01:25"}}},
    // A drop-frame argument of 1 does not set the flag.
    {"DropFrameOneIsNoFlag", "p23.m2v", {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 1}, 30,
     {{0, "00:00:00:00"}}},
    // Without picture coding extensions no picture is counted.
    {"Mpeg1", "mpeg1.m1v", {.frame_rate = "25", .timecodes = 1}, 25, {{0, "00:00:00:00"}}},
    {"NotRequested", "long.m2v", {.frame_rate = "29.97"}, 0, {}},
};

class TimeCodeTest : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(TimeCodeTest, GroupsCarryTheTimeCodes) {
    const TimeCodeCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/" + c.name + ".m2v";
    JobResult r = run_job(in, out, c.settings);
    ASSERT_EQ(r.started, 1);
    Bytes before = read_file(in), after = read_file(out);
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint8_t> mask = rewritable_bits(before, false);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ((before[i] ^ after[i]) & ~mask[i], 0) << "a bit outside the rewritten fields changed at " << i;

    Stream s0 = read_stream(before), s1 = read_stream(after);
    ASSERT_EQ(s1.gops.size(), s0.gops.size());
    EXPECT_EQ(r.gops, std::to_string(s0.gops.size()));
    std::map<uint32_t, std::string> seen;
    for (size_t i = 0; i < s0.gops.size(); ++i) {
        uint32_t n = s0.gops[i].pictures_before;
        uint32_t expected = c.base ? expected_time_code(n, c.base, c.settings.drop_frame >= 2) : s0.gops[i].time_code;
        EXPECT_EQ(time_code_text(s1.gops[i].time_code), time_code_text(expected)) << "group " << i << " after " << n;
        seen[n] = time_code_text(s1.gops[i].time_code);
    }
    for (const auto& [n, text] : c.written_out) {
        ASSERT_TRUE(seen.count(n)) << "no group after " << n << " pictures";
        EXPECT_EQ(seen[n], text) << "after " << n << " pictures";
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TimeCodeTest, ::testing::ValuesIn(time_code_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
