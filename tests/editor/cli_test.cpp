// plughost pulldown, the command-line host's job: exit status, status texts, and the options reaching
// the library, checked on the output with ffprobe and the tests' reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "es_reader.h"
#include "support.h"

namespace e2e {
namespace {

// Runs the plughost command line as a child process and judges it from outside: by its exit
// status, its printed text and the stream it leaves on disk. A test makes a folder of its own,
// plughost() runs the program there and returns a Cli, and the written file is then parsed or
// probed. One test covers the run with no words at all; the others are rows of cli_cases, which a
// single parameterized body copies in, runs and hands to the row's own check.
struct Cli {
    int status;
    std::string out;
};

// Runs plughost pulldown in folder with the words given; {in} and {out} stand for paths there.
Cli plughost(const std::string& folder, const std::vector<std::string>& words) {
    // The cd lets rows use bare names such as in.m2v, and && makes a failed cd show up as a
    // nonzero status instead of a run in the wrong folder.
    std::string command = "cd " + quote(folder) + " && " + quote(PLUGHOST) + " pulldown";
    for (const auto& w : words) command += " " + quote(w);
    Cli r{};
    // Both output streams land in one string, so a text is found whichever stream carries it; the
    // empty stdin keeps a run from waiting for input.
    r.out = run(command + " 2>&1 < /dev/null", &r.status);
    return r;
}

std::string folder_for(const std::string& name) {
    std::string f = temp_dir() + "/cli-" + name;
    std::filesystem::create_directories(f);
    return f;
}

TEST(CliTest, WithoutArgumentsSoftPulldownOfTheSampleTo2997) {
    std::string folder = folder_for("defaults");
    Cli r = plughost(folder, {});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Start process...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process finished after  "), std::string::npos) << r.out;

    std::string out = folder + "/pulldown.m2v", sample = std::string(PLUGIN_DIR) + "/sample.m2v";
    Bytes written = read_file(out), original = read_file(sample);
    EXPECT_EQ(written.size(), original.size());
    EXPECT_EQ(probe_stream(out)["avg_frame_rate"], "30000/1001");
    std::vector<FrameFlags> frames = probe_frames(out);
    ASSERT_GE(frames.size(), 8u);
    // Four pictures with two repeats fill 4 * 2 + 2 = 10 fields, or five frames, so the cycle
    // starts over at picture 4; eight frames show it twice.
    const std::vector<FrameFlags> pattern = {{1, 1, 0}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1}};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frames[i], pattern[i % 4]) << "frame " << i;
    Stream s = read_stream(written);
    ASSERT_GE(s.gops.size(), 2u);
    EXPECT_EQ(time_code_text(s.gops[0].time_code), "00:00:00:00");
    EXPECT_EQ(s.gops[1].pictures_before, 10u);
    // Time codes count displayed frames: ten pictures, five of them repeating a field, last 10 * 2
    // + 5 = 25 fields, which is 12 whole frames.
    EXPECT_EQ(time_code_text(s.gops[1].time_code), "00:00:00:12");
    // The closing newline pins the end of the number, so a count of 24 does not match a printed
    // 240.
    std::string frames_line = "pictures          " + probe_stream(sample)["nb_read_frames"] + "\n";
    EXPECT_NE(r.out.find(frames_line), std::string::npos) << r.out;
}

struct CliCase {
    // Also names the folder and the generated test, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    const char* input;  // a test stream, or "missing"
    std::vector<std::string> options;
    int status;
    const char* says;  // a line of its output; "" when not checked
    // Left null where the run is expected to fail, and then neither file is read.
    std::function<void(const Bytes& in, const Bytes& out)> check;
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

// Status 1 goes with an error text in the output, status 2 with options that are refused.
const CliCase cli_cases[] = {
    // No option: the stream's own rate, so the copy is exact.
    {"OwnRateByDefault", "p23.m2v", {}, 0, "Start process...",
     [](const Bytes& in, const Bytes& out) { EXPECT_TRUE(in == out); }},
    {"SequenceOptions", "p23.m2v", {"--frame-rate", "25", "--aspect", "16:9", "--field-order", "bottom"}, 0, "",
     [](const Bytes&, const Bytes& written) {
         Stream out = read_stream(written);
         for (const auto& h : out.sequence_headers) {
             // In MPEG-2 code 3 means 25 frames per second here, and 16:9 in the aspect field
             // below.
             EXPECT_EQ(h.frame_rate_code, 3u);
             EXPECT_EQ(h.aspect_ratio_information, 3u);
         }
         for (const auto& p : out.pictures) EXPECT_FALSE(p.top_field_first);
     }},
    {"PictureOptions", "p23.m2v",
     {"--frame-rate=29.97", "--pulldown", "--timecodes", "--drop-frame", "--progressive-sequence", "clear",
      "--progressive-frame", "set", "--aspect", "1"},
     0, "",
     [](const Bytes&, const Bytes& written) {
         Stream out = read_stream(written);
         for (const auto& h : out.sequence_headers) EXPECT_EQ(h.aspect_ratio_information, 1u);
         for (bool ps : out.progressive_sequence) EXPECT_FALSE(ps);
         // The time code has 25 bits, and its top one, bit 24, is the drop-frame flag.
         for (const auto& g : out.gops) EXPECT_TRUE(g.time_code >> 24 & 1);
         for (const auto& p : out.pictures) {
             EXPECT_TRUE(p.progressive_frame);
             // Pictures are stored in coding order, so the alternation holds only over the display
             // index.
             EXPECT_EQ(p.repeat_first_field, p.display_index % 2 == 1);
         }
     }},
    {"RemovePulldownAndTopFirst", "soft32.m2v", {"--remove-pulldown", "--field-order", "top", "--progressive-frame", "clear"},
     0, "",
     [](const Bytes&, const Bytes& written) {
         for (const auto& p : read_stream(written).pictures) {
             EXPECT_FALSE(p.repeat_first_field);
             EXPECT_TRUE(p.top_field_first);
             EXPECT_FALSE(p.progressive_frame);
         }
     }},
    {"ErrorReportExitsOne", "p23.m2v", {"--pulldown", "--remove-pulldown"}, 1,
     "You can't use pulldown and remove pulldown at the same time.", nullptr},
    {"MissingInputExitsOne", "missing", {}, 1, "Unable to open file for reading.", nullptr},
    {"UnknownOption", "p23.m2v", {"--sideways"}, 2, "", nullptr},
    {"RateWithoutCode", "p23.m2v", {"--frame-rate", "30"}, 2, "", nullptr},
    {"AspectOutOfRange", "p23.m2v", {"--aspect", "5"}, 2, "", nullptr},
};

class CliCaseTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliCaseTest, ExitStatusAndOutput) {
    const CliCase& c = GetParam();
    std::string folder = folder_for(c.name), in = folder + "/in.m2v";
    // copy_file throws when the target already exists, so the folder must not hold an in.m2v yet.
    if (std::string(c.input) != "missing") std::filesystem::copy_file(stream_path(c.input), in);
    std::vector<std::string> words = {"in.m2v", "out.m2v"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    Cli r = plughost(folder, words);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.says) {
        EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << r.out;
    }
    if (c.check) c.check(read_file(in), read_file(folder + "/out.m2v"));
}

INSTANTIATE_TEST_SUITE_P(Runs, CliCaseTest, ::testing::ValuesIn(cli_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
