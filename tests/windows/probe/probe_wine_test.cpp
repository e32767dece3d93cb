// DX_GETINFO and DXGETINFO of the Windows DLLs, under Wine's filter graph: the same probe code as
// on Linux, checked against what ffprobe found in the files at build time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "hostemu.h"
#include "probe_library.h"

namespace {

using namespace probe_library;

std::string media(const std::string& name) { return std::string(MEDIA_DIR) + "\\" + name; }

// One line of expected.txt. The sizes stay text because they are compared as strings with the
// published values; duration and rate are numbers because one is compared with a tolerance and the
// other is formatted again first.
struct Measured {
    double duration = 0;
    std::string width, height;  // "-" without a video stream
    double rate = 0;
};

// Each line holds name, duration, width, height and rate, separated by white space. A file that
// cannot be opened gives an empty map, which the tests must check for; a repeated name keeps its
// last line.
std::map<std::string, Measured> measured() {
    std::map<std::string, Measured> out;
    std::ifstream in(media("expected.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, duration, rate;
        Measured m;
        words >> name >> duration >> m.width >> m.height >> rate;
        m.duration = std::atof(duration.c_str());
        size_t slash = rate.find('/');
        // The rate is a fraction: for "30000/1001" the first atof stops at the slash, and the
        // division gives 29.970. Without a slash the rate stays 0.
        if (slash != std::string::npos) m.rate = std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1);
        out[name] = m;
    }
    return out;
}

class ProbeUnderWine : public ::testing::TestWithParam<Library> {
protected:
    // Loads the DLL afresh for each test. A failed assertion here keeps the test body from
    // running, so probe() can dereference the plugin unchecked.
    void SetUp() override {
        std::string error;
        plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\" + GetParam().name + ".dll", error);
        ASSERT_TRUE(plugin) << error;
    }
    int32_t probe(const std::string& file, Vars& published) {
        return call(*plugin, GetParam().function, {file}, published);
    }
    std::unique_ptr<hostemu::Plugin> plugin;
};

TEST_P(ProbeUnderWine, PublishesWhatFfprobeFinds) {
    const Library& lib = GetParam();
    auto all = measured();
    ASSERT_FALSE(all.empty());
    const struct {
        const char* file;
        bool video, audio;  // which streams have a decoder
        const char* frame_ratio;
        double slack = 0;  // seconds the duration may differ beyond a frame
    } cases[] = {
        {"movie.avi", true, true, "11 : 9"},
        {"movie.mp4", true, true, "4 : 3"},
        {"movie.mkv", true, true, "16 : 9"},
        {"sound.wav", false, true, nullptr},
        {"sound.mp3", false, true, nullptr},
        {"undecodable_audio.mkv", true, false, "4 : 3"},
        {"undecodable_video.mkv", false, true, nullptr},
        {"elementary.m2v", true, false, "3 : 2"},
        // Wine estimates a program stream's length from its clock references: 2.94 s of 3.01.
        {"program.mpg", true, true, "5 : 4", 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Checked before the lookup, since operator[] would quietly insert an entry of zeros for a
        // missing name.
        ASSERT_TRUE(all.count(c.file));
        const Measured& m = all[c.file];
        Vars published;
        ASSERT_EQ(probe(media(c.file), published), 0);
        const Vars first = defaults(lib);
        // The range built on the next line needs at least this many entries.
        ASSERT_GE(published.size(), first.size());
        EXPECT_EQ(Vars(published.begin(), published.begin() + first.size()), first);
        std::map<std::string, std::string> value;
        // Only what follows the defaults goes into the map, so count() tells whether the probe set
        // a variable itself; the last value set wins.
        for (size_t i = first.size(); i < published.size(); ++i) value[published[i].first] = published[i].second;

        ASSERT_TRUE(value.count("velmor.dx_dur"));
        // One frame of tolerance with video, 0.04 s at 25 frames a second, and a fixed 0.03 s
        // without.
        EXPECT_NEAR(std::atof(value["velmor.dx_dur"].c_str()), m.duration, (c.video ? 1.0 / m.rate : 0.03) + c.slack);
        // A flag that was not set again after the defaults counts as "0".
        EXPECT_EQ(value.count("velmor.dx_hasaudio") ? value["velmor.dx_hasaudio"] : "0", c.audio ? "1" : "0");
        EXPECT_EQ(value.count("velmor.dx_hasvideo") ? value["velmor.dx_hasvideo"] : "0", c.video ? "1" : "0");
        if (c.video) {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%.3lf", m.rate);
            EXPECT_EQ(value["velmor.dx_width"], m.width);
            EXPECT_EQ(value["velmor.dx_height"], m.height);
            EXPECT_EQ(value["velmor.dx_frate"], rate);
            if (lib.aspect) {
                // frame_ratio is null only in the rows without video, which do not get here.
                EXPECT_EQ(value["velmor.dx_sarDisplay"], c.frame_ratio);
            }
        } else {
            EXPECT_FALSE(value.count("velmor.dx_width") || value.count("velmor.dx_frate") ||
                         value.count("velmor.dx_sarDisplay"));
        }
        // Square pixels: the display ratio is never published.
        EXPECT_FALSE(value.count("velmor.dx_darDisplay"));
    }
}

// Wine's graph gives an interlaced stream's field rate as its frame rate (59.940 for 29.970 frames a
// second) and a duration about three frames short (1.905 s of 2.002): the probe answers a plain
// elementary stream from its headers.
TEST_P(ProbeUnderWine, InterlacedStreamPublishesItsFrameRate) {
    auto all = measured();
    ASSERT_TRUE(all.count("interlaced.m2v"));
    const Measured& m = all["interlaced.m2v"];
    Vars published;
    ASSERT_EQ(probe(media("interlaced.m2v"), published), 0);
    std::map<std::string, std::string> value;
    // Here the defaults go in too and later values overwrite them, so a variable the probe left
    // alone shows its default.
    for (const auto& [name, text] : published) value[name] = text;
    EXPECT_EQ(value["velmor.dx_hasvideo"], "1");
    EXPECT_EQ(value["velmor.dx_width"], m.width);
    EXPECT_EQ(value["velmor.dx_height"], m.height);
    // A frame is about 0.033 s here, so the graph's own duration, some 0.097 s short, would fail.
    EXPECT_NEAR(std::atof(value["velmor.dx_dur"].c_str()), m.duration, 1.0 / m.rate);
    if (GetParam().aspect) {
        EXPECT_EQ(value["velmor.dx_sarDisplay"], "3 : 2");
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3lf", m.rate);
    EXPECT_EQ(value["velmor.dx_frate"], rate);
}

TEST_P(ProbeUnderWine, UnrenderableInputLeavesOnlyTheDefaults) {
    // Three inputs that must fail alike: a text file, a file that does not exist and a bare name
    // of 256 characters.
    for (const std::string& file : {media("text.txt"), media("missing.avi"), std::string(256, 'a')}) {
        SCOPED_TRACE(file.substr(0, 60));
        Vars published;
        EXPECT_EQ(probe(file, published), 1);
        // Compares the whole sequence, so anything published after the defaults fails too.
        EXPECT_EQ(published, defaults(GetParam()));
    }
}

// The library's name becomes the test's suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(BothProbes, ProbeUnderWine, ::testing::Values(darvion, pelmark),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
