// DX_GETINFO, DXGETINFO and DX_SARDISPLAY as the host sees them: the real libraries, loaded
// through the binding, on real files, checked against ffprobe.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "hostemu.h"
#include "media_files.h"
#include "probe_library.h"

namespace {

using media_files::path;
using namespace probe_library;

// Opens the named library from PLUGIN_DIR for the tests below: the fixture keeps one for its
// parameterised tests, and the ratio test holds its own. A failed load is recorded with the
// loader's error text, yet the function still returns, because gtest's ASSERT macros cannot be
// used in a function that returns a value. The pointer can therefore be null after a failure.
std::unique_ptr<hostemu::Plugin> load(const char* name) {
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/lib" + name + ".so", error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// Gives the three-decimal text expected in velmor.dx_frate, so rates are compared as strings:
// 30000/1001 is 29.97002997 and becomes "29.970".
std::string printf_rate(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3lf", rate);
    return text;
}

// gtest builds a new fixture for each test and parameter, so the library is loaded afresh each
// time and its handle is destroyed with the fixture.
class MediaInfoLibrary : public ::testing::TestWithParam<Library> {
protected:
    void SetUp() override { plugin = load(GetParam().name); }
    std::unique_ptr<hostemu::Plugin> plugin;
};

// Every container the probe is meant for: its values agree with ffprobe. The frame and display
// ratios are the sizes and display shapes of the generated files, in lowest terms.
TEST_P(MediaInfoLibrary, PublishesWhatFfprobeFinds) {
    const Library& lib = GetParam();
    const struct {
        const char* file;
        const char* frame_ratio;  // null: no video rendered
        // "Unknown" means nothing beyond the default is expected; another text must also match
        // what ffprobe reports.
        const char* display_ratio;
        bool audio_rendered;
    } cases[] = {
        {"elementary.m2v", "3 : 2", "Unknown", false},
        {"program.mpg", "5 : 4", "16 : 9", true},
        {"long_program.mpg", "4 : 3", "Unknown", true},
        {"movie.mp4", "4 : 3", "Unknown", true},
        {"movie.mkv", "16 : 9", "Unknown", true},
        {"movie.avi", "11 : 9", "Unknown", true},
        {"sound.wav", nullptr, "Unknown", true},
        {"sound.mp3", nullptr, "Unknown", true},
        // The audio stream has no decoder: rendered without it, so no audio is reported.
        {"undecodable_audio.mkv", "4 : 3", "Unknown", false},
        {"undecodable_video.mkv", nullptr, "Unknown", true},
        {"one_undecodable_audio.mkv", "4 : 3", "Unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto info = media_files::ffprobe(path(c.file));
        Vars published;
        ASSERT_EQ(call(*plugin, lib.function, {path(c.file)}, published), 0);

        const Vars first = defaults(lib);
        // The size check has to come before the slicing below, which would otherwise run past the
        // end when fewer variables than defaults arrive.
        ASSERT_GE(published.size(), first.size());
        EXPECT_EQ(Vars(published.begin(), published.begin() + first.size()), first);
        Vars found(published.begin() + first.size(), published.end());

        // The names expected after the defaults, in publication order. For program.mpg darvion
        // gives eight and pelmark six, as it lacks the two ratios; sound.wav gives two.
        std::vector<std::string> names = {"velmor.dx_dur"};
        if (c.audio_rendered) names.push_back("velmor.dx_hasaudio");
        if (c.frame_ratio) {
            for (const char* n : {"velmor.dx_hasvideo", "velmor.dx_width", "velmor.dx_height", "velmor.dx_frate"})
                names.push_back(n);
            if (lib.aspect) names.push_back("velmor.dx_sarDisplay");
            if (lib.aspect && std::string(c.display_ratio) != "Unknown") names.push_back("velmor.dx_darDisplay");
        }
        std::vector<std::string> found_names;
        std::map<std::string, std::string> value;
        for (const auto& [n, v] : found) {
            found_names.push_back(n);
            value[n] = v;
        }
        // Comparing the whole list catches a missing, repeated or misplaced variable. It must pass
        // before the lookups below, since operator[] on the map would quietly create an empty
        // value for an absent name.
        ASSERT_EQ(found_names, names);

        // Duration: "%lf", within one frame of ffprobe (frames counted for an elementary stream).
        const std::string& dur = value["velmor.dx_dur"];
        // Six decimals and the point make seven characters: in "83.400000" the size is 9 and the
        // point is at 2.
        ASSERT_EQ(dur.size() - dur.find('.'), 7u) << dur;
        double fps = c.frame_ratio ? media_files::fraction(info.video["avg_frame_rate"]) : 0;
        // Where ffprobe has no container duration it prints "N/A", and the length comes from the
        // counted frames: 50 frames at 25 per second are 2 seconds.
        double expected = info.format["duration"] == "N/A"
                              ? std::stod(info.video["nb_read_frames"]) / fps
                              : std::stod(info.format["duration"]);
        // One frame at 25 per second allows 0.04 seconds of difference; without video there is no
        // frame length, so a fixed 0.03 applies.
        EXPECT_NEAR(std::stod(dur), expected, c.frame_ratio ? 1.0 / fps : 0.03);
        if (c.audio_rendered) {
            EXPECT_EQ(value["velmor.dx_hasaudio"], "1");
        }
        if (c.frame_ratio) {
            EXPECT_EQ(value["velmor.dx_hasvideo"], "1");
            EXPECT_EQ(value["velmor.dx_width"], info.video["width"]);
            EXPECT_EQ(value["velmor.dx_height"], info.video["height"]);
            EXPECT_EQ(value["velmor.dx_frate"], printf_rate(fps));
            if (lib.aspect) {
                EXPECT_EQ(value["velmor.dx_sarDisplay"], c.frame_ratio);
            }
            if (lib.aspect && value.count("velmor.dx_darDisplay")) {
                EXPECT_EQ(value["velmor.dx_darDisplay"], c.display_ratio);
                // ffprobe writes the display ratio as "16:9".
                std::string dar = c.display_ratio;
                EXPECT_EQ(dar.replace(dar.find(" : "), 3, ":"), info.video["display_aspect_ratio"]);
            }
        }
    }
}

// Nothing to render, or a path that does not fit: 1, and only the defaults.
TEST_P(MediaInfoLibrary, UnrenderableInputLeavesOnlyTheDefaults) {
    const Library& lib = GetParam();
    // The last path is 256 bytes long, a slash and 255 letters.
    for (const std::string& file : {path("text.txt"), path("missing.mpg"), path("undecodable_only.mka"),
                                    std::string(""), "/" + std::string(255, 'a')}) {
        SCOPED_TRACE(file.substr(0, 80));
        Vars published;
        EXPECT_EQ(call(*plugin, lib.function, {file}, published), 1);
        EXPECT_EQ(published, defaults(lib));
    }
}

// The library's name becomes the suffix of the test name, so it must stay unique and hold only
// characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(BothProbes, MediaInfoLibrary, ::testing::Values(darvion, pelmark),
                         [](const auto& info) { return std::string(info.param.name); });

// The divisor keeps the sign that Euclid's steps leave on it, and that decides the signs shown.
// For 4 and -6 the remainders are 4, -2 and 0, so dividing by -2 gives "-2 : 3"; for 12 and -8
// they are 4 and 0, so dividing by 4 gives "3 : -2".
TEST(SarDisplayLibrary, ReducesWithTheSignsOfTheTruncatingRemainder) {
    auto plugin = load("darvion32");
    ASSERT_TRUE(plugin);
    const struct {
        int32_t a, b;
        const char* shown;  // null: nothing but the empty text, return 1
    } cases[] = {
        {720, 480, "3 : 2"},   {704, 576, "11 : 9"},  {720, 0, "1 : 0"},    {0, 576, "0 : 1"},
        {0, 0, nullptr},       {-4, 6, "-2 : 3"},     {4, -6, "-2 : 3"},    {12, -8, "3 : -2"},
        {-12, -8, "3 : 2"},    {1920, 1080, "16 : 9"}, {7, 7, "1 : 1"},     {-7, 0, "1 : 0"},
        // The most negative value: exact quotients instead of an overflow.
        {INT_MIN, -1, "2147483648 : 1"}, {-1, INT_MIN, "1 : 2147483648"}, {INT_MIN, 0, "1 : 0"},
        {INT_MIN, INT_MIN, "1 : 1"},     {INT_MIN, 2, "-1073741824 : 1"}, {INT_MAX, INT_MIN, "-2147483647 : 2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        Vars published;
        int32_t result = call(*plugin, "DX_SARDISPLAY", {c.a, c.b}, published);
        // The variable is first set to an empty text and then, when there is a ratio, set again,
        // so a successful call leaves two entries of the same name.
        Vars expected = {{"velmor.dx_sardisplay", ""}};
        if (c.shown) expected.emplace_back("velmor.dx_sardisplay", c.shown);
        EXPECT_EQ(result, c.shown ? 0 : 1);
        EXPECT_EQ(published, expected);
    }
}

// The command-line host's info command prints the probe's eight variables and exits 1 when
// the file was not rendered.
TEST(InfoCommand, PrintsTheProbesVariables) {
    const std::string file = path("program.mpg");
    auto info = media_files::ffprobe(file);
    // The echo puts the command's exit status into the captured text, where it can be checked like
    // the other lines.
    std::string out = media_files::run(std::string(PLUGHOST) + " info '" + file + "'; echo \"exit $?\"");
    for (const std::string& line :
         {"velmor.dx_width = \"" + info.video["width"] + "\"", "velmor.dx_height = \"" + info.video["height"] + "\"",
          std::string("velmor.dx_hasaudio = \"1\""), std::string("velmor.dx_frate = \"25.000\""),
          std::string("velmor.dx_darDisplay = \"16 : 9\""), std::string("exit 0")})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;

    out = media_files::run(std::string(PLUGHOST) + " info '" + path("text.txt") + "'; echo \"exit $?\"");
    // Here the whole output is compared, so an extra line or a changed order fails too.
    EXPECT_EQ(out,
              "velmor.dx_dur = \"0\"\nvelmor.dx_width = \"0\"\nvelmor.dx_height = \"0\"\nvelmor.dx_hasaudio = \"0\"\n"
              "velmor.dx_hasvideo = \"0\"\nvelmor.dx_frate = \"0\"\nvelmor.dx_sarDisplay = \"Unknown\"\n"
              "velmor.dx_darDisplay = \"Unknown\"\nreturn 1\nexit 1\n");
}

}  // namespace
