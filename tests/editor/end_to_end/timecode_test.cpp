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
    bool rewritten;                                 // false: the time codes stay as they were
    std::map<uint32_t, const char*> written_out;    // pictures before a group -> its time code
};
void PrintTo(const TimeCodeCase& c, std::ostream* os) { *os << c.name; }

// A time code labels its group with the display time of the pictures before it, from the fields each
// one shows as written, at the group's own rate. long.m2v: closed groups of 10 progressive pictures,
// 1511 in all, none repeating a field; soft32.m2v: mpeg2enc's soft 3:2 in groups of 15.
const TimeCodeCase time_code_cases[] = {
    {"At2997", "long.m2v", {.frame_rate = "29.97", .timecodes = 1}, true,
     {{0, "00:00:00:00"}, {10, "00:00:00:10"}, {30, "00:00:01:00"}, {1440, "00:00:48:00"}, {1500, "00:00:50:00"}}},
    {"DropFrame", "long.m2v", {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 2}, true,
     {{0, "drop 00:00:00:00"}, {1440, "drop 00:00:48:00"}}},
    {"At25", "long.m2v", {.frame_rate = "25", .timecodes = 1}, true,
     {{0, "00:00:00:00"}, {100, "00:00:04:00"}, {1440, "00:00:57:15"}}},
    {"At23976", "long.m2v", {.frame_rate = "23.976", .timecodes = 1}, true, {{20, "00:00:00:20"}, {1440, "00:01:00:00"}}},
    {"At5994", "long.m2v", {.frame_rate = "59.94", .timecodes = 1}, true, {{60, "00:00:01:00"}, {1440, "00:00:24:00"}}},
    {"At50", "long.m2v", {.frame_rate = "50", .timecodes = 1}, true, {{100, "00:00:02:00"}}},
    {"At24", "long.m2v", {.frame_rate = "24", .timecodes = 1}, true, {{1440, "00:01:00:00"}}},
    {"At30", "long.m2v", {.frame_rate = "30", .timecodes = 1}, true, {{1440, "00:00:48:00"}}},
    {"At60", "long.m2v", {.frame_rate = "60", .timecodes = 1}, true, {{1440, "00:00:24:00"}}},
    // A rate that is no number keeps each sequence's own rate, and time codes count at it.
    {"KeptRate", "long.m2v", {.frame_rate = "keep", .timecodes = 1}, true, {{1440, "00:01:00:00"}}},
    // Drop frame exists only at 29.97 and 59.94: elsewhere the flag is not written.
    {"DropFrameAt25", "long.m2v", {.frame_rate = "25", .timecodes = 1, .drop_frame = 2}, true, {{100, "00:00:04:00"}}},
    {"RemovedAt23976", "soft32.m2v", {.frame_rate = "23.976", .remove_pulldown = 1, .timecodes = 1}, true,
     {{0, "00:00:00:00"}, {15, "00:00:00:15"}, {30, "00:00:01:06"}}},
    // Pull-down added: ten fields for four pictures.
    {"WithPulldown", "long.m2v", {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .pulldown = 1}, true,
     {{10, "00:00:00:12"}, {1440, "00:01:00:00"}}},
    // Groups of 15 with mpeg2enc's soft 3:2: 38 or 39 fields before the second group.
    {"SoftPulldownKept", "soft32.m2v", {.frame_rate = "29.97", .timecodes = 1}, true,
     {{0, "00:00:00:00"}, {15, "00:00:00:19"}}},
    // The main job on film in groups of 15 (mpeg2enc's stream runs at 29.97 already, and keeps its flags).
    {"MainJobOnGroupsOf15", "film15.m2v",
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .pulldown = 1}, true,
     {{0, "00:00:00:00"}, {13, "00:00:00:16"}, {28, "00:00:01:05"}}},
    // Drop-frame labels: 00 and 01 skipped at each minute but the tenth (00 to 03 at 59.94).
    {"DropFrameMinutes", "drop10.m2v", {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 2}, true,
     {{1782, "drop 00:00:59:12"}, {1800, "drop 00:01:00:02"}, {17982, "drop 00:10:00:00"}}},
    {"DropFrameAt5994", "drop10.m2v", {.frame_rate = "59.94", .timecodes = 1, .drop_frame = 2}, true,
     {{3600, "drop 00:01:00:04"}}},
    // A drop-frame argument of 1 does not set the flag.
    {"DropFrameOneIsNoFlag", "p23.m2v", {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 1}, true,
     {{0, "00:00:00:00"}}},
    // MPEG-1 pictures are counted too (open groups: the second header follows 10 pictures).
    {"Mpeg1", "mpeg1.m1v", {.frame_rate = "25", .timecodes = 1}, true, {{0, "00:00:00:00"}, {10, "00:00:00:10"}}},
    {"NotRequested", "long.m2v", {.frame_rate = "29.97"}, false, {}},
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
    const std::vector<uint32_t> expected = expected_time_codes(s1, c.settings.drop_frame >= 2, s0);
    std::map<uint32_t, std::string> seen;
    for (size_t i = 0; i < s0.gops.size(); ++i) {
        // MPEG-1 groups: pictures before counted from the picture headers.
        uint32_t n = s0.gops[i].pictures_before ? s0.gops[i].pictures_before
                                                 : static_cast<uint32_t>(s0.gops[i].fields_before / 2);
        EXPECT_EQ(time_code_text(s1.gops[i].time_code), time_code_text(c.rewritten ? expected[i] : s0.gops[i].time_code))
            << "group " << i << " after " << n;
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
    double before_last = 0;  // the playing time of the pictures shown before the last time code's
    size_t longest_group = 0;
};

Played probe_played(const std::string& path, double rate) {
    std::istringstream out(run("ffprobe -v error -select_streams v:0 -show_entries "
                               "frame=repeat_pict:frame_side_data=timecode -of compact=p=0 " + quote(path)));
    Played p;
    size_t in_group = 0;
    double last_frame = 0;
    for (std::string line; std::getline(out, line);) {
        if (line.rfind("repeat_pict=", 0) == 0) {
            last_frame = (1 + std::stoi(line.substr(12)) / 2.0) / rate;
            p.seconds += last_frame;
            ++in_group;
        } else if (line.rfind("timecode=", 0) == 0) {  // follows the frame that carries it
            p.time_codes.push_back(line.substr(9, 11));
            p.before_last = p.seconds - last_frame;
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
    {"InterlacedAt2997", "i29_long.m2v", nullptr, {.frame_rate = "29.97", .timecodes = 1}, 30000.0 / 1001, 30},
    {"FilmAt23976", "long.m2v", nullptr, {.frame_rate = "23.976", .timecodes = 1}, 24000.0 / 1001, 24},
    {"At5994", "p59_long.m2v", nullptr, {.frame_rate = "59.94", .timecodes = 1}, 60000.0 / 1001, 60},
    {"KeptRateAt5994", "p59_long.m2v", nullptr, {.frame_rate = "keep", .timecodes = 1}, 60000.0 / 1001, 60},
    // The main job on groups of 15 pictures.
    {"MainJobOnGroupsOf15", "film15.m2v", nullptr,
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .pulldown = 1}, 30000.0 / 1001, 30},
};

class PlayingTimeTest : public ::testing::TestWithParam<PlayingTimeCase> {};

// The last group's time code, as ffprobe reads it, is the playing time of the pictures shown before
// the picture that carries it, give or take the two B pictures an open group shows before its I picture.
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
    const double frame = 1 / c.rate, leading = 2 * 1.5 * frame;  // no picture lasts longer than 1.5 frames
    EXPECT_LE(last, p.before_last + frame + 1e-6) << p.time_codes.back() << " after " << p.before_last << " s";
    EXPECT_GE(last, p.before_last - leading - frame) << p.time_codes.back() << " after " << p.before_last << " s";
    EXPECT_LE(last, p.seconds + 1e-6) << p.time_codes.back() << " for " << p.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PlayingTimeTest, ::testing::ValuesIn(playing_time_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Drop-frame labels as ffprobe reads them, in closed groups of 18 pictures at 29.97: the label after
// one minute of frames skips 00 and 01; the one after ten minutes does not.
TEST(DropFrame, FfprobeReadsTheLabelsAtOneAndTenMinutes) {
    std::string out = temp_dir() + "/drop10_out.m2v";
    ASSERT_TRUE(run_job(stream_path("drop10.m2v"), out, {.frame_rate = "29.97", .timecodes = 1, .drop_frame = 2})
                    .finished());
    const Played p = probe_played(out, 30000.0 / 1001);
    ASSERT_GT(p.time_codes.size(), 999u);
    EXPECT_EQ(p.time_codes[99], "00:00:59;12");   // after 1782 frames
    EXPECT_EQ(p.time_codes[100], "00:01:00;02");  // after 1800
    EXPECT_EQ(p.time_codes[999], "00:10:00;00");  // after 17982
}

}  // namespace
}  // namespace e2e
