// The media probe of the DLLs against Wine's real filter graph (Wine decodes
// through GStreamer). What Wine answers differently from Windows is noted where it is tested.
#include "wine_media.h"

namespace {

using namespace wine_media;

struct ProbeCase {
    const char* file;
    int32_t result;
    const char *dur, *width, *height, *has_audio, *has_video, *frate, *sar;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.file; }

class Probe : public Media, public ::testing::WithParamInterface<ProbeCase> {};

const std::vector<std::string> probe_defaults{
    "velmor.dx_dur=0",      "velmor.dx_width=0", "velmor.dx_height=0",          "velmor.dx_hasaudio=0",
    "velmor.dx_hasvideo=0", "velmor.dx_frate=0", "velmor.dx_sarDisplay=Unknown", "velmor.dx_darDisplay=Unknown"};

TEST_P(Probe, DarvionPublishesDefaultsFirstThenWhatTheGraphGives) {
    const ProbeCase& c = GetParam();
    int32_t result = -1;
    auto seen = run(*darvion, "DX_GETINFO", {media + c.file}, result);
    EXPECT_EQ(result, c.result);
    ASSERT_GE(seen.size(), probe_defaults.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 8), probe_defaults);
    auto v = finals(seen);
    EXPECT_EQ(v["velmor.dx_dur"], c.dur);
    EXPECT_EQ(v["velmor.dx_width"], c.width);
    EXPECT_EQ(v["velmor.dx_height"], c.height);
    EXPECT_EQ(v["velmor.dx_hasaudio"], c.has_audio);
    EXPECT_EQ(v["velmor.dx_hasvideo"], c.has_video);
    EXPECT_EQ(v["velmor.dx_frate"], c.frate);
    EXPECT_EQ(v["velmor.dx_sarDisplay"], c.sar);
    // Wine's renderer never answers GetPreferredAspectRatio, so the display ratio stays unknown.
    EXPECT_EQ(v["velmor.dx_darDisplay"], "Unknown");
}

// pelmark32's probe is the same without the ratio step: the two ratio variables are never touched.
TEST_P(Probe, PelmarkPublishesTheSameWithoutRatios) {
    const ProbeCase& c = GetParam();
    int32_t result = -1;
    auto seen = run(*pelmark, "DXGETINFO", {media + c.file}, result);
    EXPECT_EQ(result, c.result);
    auto v = finals(seen);
    EXPECT_EQ(v.count("velmor.dx_sarDisplay") + v.count("velmor.dx_darDisplay"), 0u);
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6),
              std::vector<std::string>(probe_defaults.begin(), probe_defaults.begin() + 6));
    EXPECT_EQ(v["velmor.dx_dur"], c.dur);
    EXPECT_EQ(v["velmor.dx_width"], c.width);
    EXPECT_EQ(v["velmor.dx_hasaudio"], c.has_audio);
    EXPECT_EQ(v["velmor.dx_hasvideo"], c.has_video);
    EXPECT_EQ(v["velmor.dx_frate"], c.frate);
}

// Sizes, rates and durations as ffmpeg made the files (and as ffprobe reads them: the MP3 file
// lasts 1.044898 s, its last frame padded). Audio-only files: Wine's graph has no
// video renderer, so every video query fails and the video values keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Files, Probe,
    ::testing::Values(ProbeCase{"clip.avi", 0, "2.000000", "320", "240", "1", "1", "25.000", "4 : 3"},
                      ProbeCase{"clip.mp4", 0, "2.000000", "352", "288", "1", "1", "25.000", "11 : 9"},
                      ProbeCase{"tone.wav", 0, "1.000000", "0", "0", "1", "0", "0", "Unknown"},
                      ProbeCase{"tone.mp3", 0, "1.044898", "0", "0", "1", "0", "0", "Unknown"},
                      ProbeCase{"junk.txt", 1, "0", "0", "0", "0", "0", "0", "Unknown"},
                      ProbeCase{"absent.avi", 1, "0", "0", "0", "0", "0", "0", "Unknown"}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

}  // namespace
