// Regenerated time codes of the groups of pictures, read back from the output with the tests' reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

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
    // At 25 and 23.976 no field is repeated: one displayed picture per coded one.
    {"At25", "long.m2v", {.frame_rate = "25", .timecodes = 1}, 25,
     {{0, "00:00:00:00"}, {100, "00:00:04:00"}, {1440, "00:00:57:15"}}},
    {"At23976", "long.m2v", {.frame_rate = "23.976", .timecodes = 1}, 24,
     {{20, "00:00:00:20"}, {1440, "00:01:00:00"}}},
    // Removing pull-down leaves one displayed picture per coded one, at 29.97 too.
    {"RemovedAt23976", "soft32.m2v", {.frame_rate = "23.976", .remove_pulldown = 1, .timecodes = 1}, 24,
     {{0, "00:00:00:00"}, {15, "00:00:00:15"}, {30, "00:00:01:06"}}},
    {"RemovedAt2997", "long.m2v", {.frame_rate = "29.97", .remove_pulldown = 1, .timecodes = 1}, 30,
     {{30, "00:00:01:00"}, {1440, "00:00:48:00"}}},
    // The ratio holds with pull-down added; the pictures are counted the same.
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
        uint32_t expected = c.base ? expected_time_code(n, c.base, c.settings.drop_frame >= 2, shows_pulldown(c.settings))
                                   : s0.gops[i].time_code;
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

// What ffprobe's decoder makes of an output: the playing time of its pictures, each lasting one
// frame plus half a frame per repeat it reports, the GOP time codes it reads, and the most pictures
// between two of them.
struct Played {
    double seconds = 0;
    std::vector<std::string> time_codes;
    size_t longest_group = 0;
};

Played probe_played(const std::string& path, double rate) {
    std::istringstream out(run("ffprobe -v error -select_streams v:0 -show_entries "
                               "frame=repeat_pict:frame_side_data=timecode -of compact=p=0 " + quote(path)));
    Played p;
    size_t in_group = 0;
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("repeat_pict=", 0) == 0) {
            p.seconds += (1 + std::stoi(line.substr(12)) / 2.0) / rate;
            ++in_group;
        } else if (line.rfind("timecode=", 0) == 0) {
            p.time_codes.push_back(line.substr(9, 11));
            p.longest_group = std::max(p.longest_group, in_group);
            in_group = 0;
        }
    }
    p.longest_group = std::max(p.longest_group, in_group);
    return p;
}

// hh:mm:ss:ff counted at base pictures per second.
double time_code_seconds(const std::string& text, int base) {
    int h = 0, m = 0, s = 0, f = 0;
    char colon;
    std::istringstream(text) >> h >> colon >> m >> colon >> s >> colon >> f;
    return h * 3600.0 + m * 60.0 + s + static_cast<double>(f) / base;
}

struct PlayingTimeCase {
    const char* name;
    const char* input;
    const Settings* soft_first;  // made into the editor's own soft 3:2 stream with these first
    Settings settings;
    double rate;
    int base;
};
void PrintTo(const PlayingTimeCase& c, std::ostream* os) { *os << c.name; }

const Settings soft_3_2 = {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1};

const PlayingTimeCase playing_time_cases[] = {
    // Pull-down added at 29.97: five displayed pictures for four coded ones.
    {"PulldownAt2997", "long.m2v", nullptr, {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .pulldown = 1},
     30000.0 / 1001, 30},
    // The editor's own soft 3:2 output back to film: one displayed picture per coded one.
    {"RemovedAt23976", "long.m2v", &soft_3_2,
     {.frame_rate = "23.976", .remove_pulldown = 1, .timecodes = 1, .progressive_sequence = 1, .progressive_frame = 1},
     24000.0 / 1001, 24},
    {"PalAt25", "pal_long.m2v", nullptr, {.frame_rate = "25", .timecodes = 1}, 25, 25},
};

class PlayingTimeTest : public ::testing::TestWithParam<PlayingTimeCase> {};

// The last group's time code, as ffprobe reads it, lies within one group of the playing time.
TEST_P(PlayingTimeTest, LastTimeCodeMatchesThePlayingTime) {
    const PlayingTimeCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/played_" + c.name + ".m2v";
    if (c.soft_first) {
        std::string soft = temp_dir() + "/played_soft_" + c.name + ".m2v";
        ASSERT_TRUE(run_job(in, soft, *c.soft_first).finished());
        in = soft;
    }
    ASSERT_TRUE(run_job(in, out, c.settings).finished());
    const Played p = probe_played(out, c.rate);
    ASSERT_GE(p.time_codes.size(), 10u);
    ASSERT_GT(p.seconds, 15.0);
    const double last = time_code_seconds(p.time_codes.back(), c.base);
    const double group = p.longest_group * 1.5 / c.rate;  // no picture lasts longer than 1.5 frames
    EXPECT_LE(last, p.seconds) << p.time_codes.back() << " for " << p.seconds << " s";
    EXPECT_GE(last, p.seconds - group) << p.time_codes.back() << " for " << p.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PlayingTimeTest, ::testing::ValuesIn(playing_time_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
