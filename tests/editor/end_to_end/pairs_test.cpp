// Pull-down between every pair of rates the editor offers, judged by independent decoders: ffprobe's
// repeat_pict and display time, ffmpeg's frame count at the output rate, and the buffer durations of
// both of GStreamer's MPEG-2 decoders; then the removal preset brings the original's bytes back.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support.h"

namespace e2e {
namespace {

struct Pair {
    const char* name;
    const char* input;
    double source_rate;  // of the input, exactly
    const char* rate;    // --frame-rate
    double output_rate;
    bool frame_repeats;  // in a progressive sequence: repeat_pict 2 and 4
};
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

const Pair pairs[] = {
    {"Film2997", "p23.m2v", 24000.0 / 1001, "29.97", 30000.0 / 1001, false},
    {"TwentyFourTo30", "p24.m2v", 24, "30", 30, false},
    {"FilmTo25", "film15.m2v", 24000.0 / 1001, "25", 25, false},
    {"TwentyFourTo25", "p24.m2v", 24, "25", 25, false},
    {"PalTo2997", "p25_169.m2v", 25, "29.97", 30000.0 / 1001, false},
    {"FilmTo5994", "p23.m2v", 24000.0 / 1001, "59.94", 60000.0 / 1001, true},
    {"TwentyFourTo60", "p24.m2v", 24, "60", 60, true},
    {"NtscTo5994", "p29.m2v", 30000.0 / 1001, "59.94", 60000.0 / 1001, true},
    {"PalTo50", "p25_169.m2v", 25, "50", 50, true},
};

// The sum of the buffer durations a GStreamer decoder gives the stream, in seconds.
double gstreamer_seconds(const std::string& path, const char* decoder) {
    std::istringstream out(run("gst-launch-1.0 -v filesrc location=" + quote(path) + " ! mpegvideoparse ! " + decoder +
                               " ! identity silent=false ! fakesink sync=false 2>/dev/null | grep -o 'duration: [0-9:.]*'"));
    double total = 0;
    std::string word, value;
    while (out >> word >> value) {
        int hours = 0, minutes = 0;
        double seconds = 0;
        if (std::sscanf(value.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3)
            total += hours * 3600.0 + minutes * 60.0 + seconds;
    }
    return total;
}

int ffmpeg_frames_at(const std::string& path, const char* rate) {
    const std::string out = run("ffmpeg -v error -i " + quote(path) + " -vf fps=" + rate +
                                " -f null - -progress - 2>/dev/null | grep '^frame=' | tail -1");
    return std::atoi(out.c_str() + 6);
}

class PairTest : public ::testing::TestWithParam<Pair> {};

TEST_P(PairTest, PlaysTheSourcesTimeAtTheNewRateAndComesBack) {
    const Pair& c = GetParam();
    const std::string in = stream_path(c.input), mid = temp_dir() + "/pair-" + c.name + ".m2v",
                      back = temp_dir() + "/pair-" + c.name + "-back.m2v";
    int status = -1;
    const std::string said = run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(mid) + " --pulldown --frame-rate " +
                                     c.rate + " 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << said;

    // Display time: the source's pictures at its rate, and ffprobe's fields at the new one.
    const std::vector<FrameFlags> source = probe_frames(in), frames = probe_frames(mid);
    ASSERT_EQ(frames.size(), source.size());
    const double duration = source.size() / c.source_rate, field = 1 / (2 * c.output_rate);
    double fields = 0;
    int repeats = 0;
    for (const FrameFlags& f : frames) {
        fields += 2 + f.repeat_pict;  // a frame shown twice or three times: repeat_pict 2 or 4
        repeats += f.repeat_pict != 0;
        EXPECT_TRUE(c.frame_repeats ? (f.repeat_pict == 0 || f.repeat_pict == 2 || f.repeat_pict == 4)
                                    : (f.repeat_pict == 0 || f.repeat_pict == 1));
    }
    EXPECT_GT(repeats, 0);
    EXPECT_NEAR(fields * field, duration, 2 * field);
    EXPECT_NEAR(ffmpeg_frames_at(mid, c.rate), duration * c.output_rate, 1.0);
    // GStreamer's sums leave out a picture at the end as they do for the source: compared with it.
    for (const char* decoder : {"avdec_mpeg2video", "mpeg2dec"}) {
        const double source_seconds = gstreamer_seconds(in, decoder);
        ASSERT_GT(source_seconds, 0) << decoder;
        EXPECT_NEAR(gstreamer_seconds(mid, decoder), source_seconds, 1 / c.source_rate + field) << decoder;
    }

    // The removal preset finds the film's rate from the cadence and gives the original back.
    run(quote(PLUGHOST) + " pulldown " + quote(mid) + " " + quote(back) + " --remove-pulldown > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(read_file(back) == read_file(in));
}

INSTANTIATE_TEST_SUITE_P(EveryRate, PairTest, ::testing::ValuesIn(pairs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
