// Streams joined one after another (cat of encoder outputs, each ending with its sequence end
// code): the job walks them as one stream. ffprobe counts the frames; the oracle checks that only
// rewritable fields changed, each to the value the settings force, sequence by sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "mpeg_syntax.h"
#include "stream_oracle.h"
#include "support.h"

namespace e2e {
namespace {

// The streams ffmpeg writes have no end code of their own.
Bytes ended(const char* name) { return concat({stream(name), sequence_end_code}); }
Bytes sample() { return read_file(SAMPLE_STREAM); }

int probe_frame_count(const Bytes& b, const std::string& name) {
    const std::string path = temp_dir() + "/" + name + ".probe.m2v";
    write_file(path, b);
    return std::stoi(probe_stream(path)["nb_read_frames"]);
}

struct JoinCase {
    const char* name;
    std::function<std::vector<Bytes>()> parts;
    Settings settings;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

oracle::JobSettings as_oracle(const Settings& s) {
    return {s.frame_rate, s.remove_pulldown, s.field_order, s.timecodes, s.progressive_sequence,
            s.progressive_frame, s.drop_frame, s.aspect, s.pulldown};
}

const JoinCase join_cases[] = {
    {"SampleTwice", [] { return std::vector<Bytes>{sample(), sample()}; }, {.frame_rate = "25", .aspect = 3}},
    {"TwoEncoderOutputs", [] { return std::vector<Bytes>{stream("soft32.m2v"), stream("enc_pal.m2v")}; },
     {.frame_rate = "29.97", .field_order = 2, .progressive_frame = 2, .aspect = 2}},
    {"Mpeg1ThenMpeg2", [] { return std::vector<Bytes>{stream("enc_mpeg1.m1v"), stream("enc_pal.m2v")}; },
     {.frame_rate = "25", .field_order = 1, .progressive_sequence = 2}},
    {"Mpeg2ThenMpeg1", [] { return std::vector<Bytes>{ended("p25_169.m2v"), ended("mpeg1.m1v")}; },
     {.frame_rate = "25", .progressive_frame = 1, .aspect = 1}},
    {"PullDownOverTheJoin", [] { return std::vector<Bytes>{ended("p23.m2v"), ended("p23_ext.m2v")}; },
     {.frame_rate = "29.97", .timecodes = 1, .pulldown = 1}},
    // A hybrid disc: film, interlaced video at the target rate, film again. The film gains the
    // cadence, the video keeps its flags (the oracle checks both, picture by picture).
    {"HybridFilmAndVideo",
     [] { return std::vector<Bytes>{stream("enc_film.m2v"), ended("i29_tff.m2v"), stream("enc_film.m2v")}; },
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1}},
    {"JunkBetween", [] { return std::vector<Bytes>{ended("p23.m2v"), Bytes(3000, 0x5A), ended("p23.m2v")}; },
     {.frame_rate = "23.976", .timecodes = 1}},
    {"ZerosAfterTheLastEndCode", [] { return std::vector<Bytes>{ended("p23.m2v"), ended("p23.m2v"), Bytes(40000, 0)}; },
     {.frame_rate = "23.976", .aspect = 3}},
};

class Joined : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Joined, ComeOutWholeWithEverySequenceEdited) {
    const JoinCase& c = GetParam();
    const std::vector<Bytes> parts = c.parts();
    Bytes input;
    int part_frames = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        input.insert(input.end(), parts[i].begin(), parts[i].end());
        if (mpeg::prefixes(parts[i]).size() > 1) part_frames += probe_frame_count(parts[i], c.name + std::to_string(i));
    }
    const std::string in = temp_dir() + "/" + c.name + ".in.m2v", out = temp_dir() + "/" + c.name + ".m2v";
    write_file(in, input);
    const JobResult r = run_job(in, out, c.settings);
    ASSERT_TRUE(r.finished()) << r.reports().back();
    const Bytes output = read_file(out);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(oracle::check_output(input, output, as_oracle(c.settings), oracle::Strictness::well_formed), "");
    const int frames = std::stoi(probe_stream(out)["nb_read_frames"]);
    EXPECT_EQ(frames, probe_frame_count(input, c.name));
    // ffprobe's decoder loses a frame where the picture size changes at a join.
    EXPECT_GE(frames, part_frames - static_cast<int>(parts.size() - 1));

    // Counts run on over the joins: every group of pictures is counted.
    int groups = 0;
    for (const auto& h : mpeg::read_headers(output)) groups += h.code == mpeg::group_start_code;
    EXPECT_EQ(std::stoi(r.gops), groups);
    // Regenerated time codes run on too: no group after the first starts again at zero.
    if (c.settings.timecodes) {
        bool first = true;
        for (const auto& h : mpeg::read_headers(output)) {
            if (h.code != mpeg::group_start_code) continue;
            const mpeg::TimeCode t = mpeg::split_time_code(h["time_code"]);
            const bool zero = (t.time_code_hours | t.time_code_minutes | t.time_code_seconds | t.time_code_pictures) == 0;
            EXPECT_EQ(zero, first) << "group at " << h.offset;
            first = false;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Joined, ::testing::ValuesIn(join_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pull-down on a film stream joined to itself: the 3:2 cadence (top_field_first, repeat_first_field,
// by phase) runs on over the join without a break, as ffprobe shows it frame by frame.
TEST(Joined, ThePullDownCadenceRunsOnOverTheJoin) {
    // A first part whose frame count is no multiple of four: a cadence begun anew would show.
    const Bytes first = ended("long.m2v");
    const size_t first_frames = static_cast<size_t>(probe_frame_count(first, "cadence_first"));
    ASSERT_NE(first_frames % 4, 0u);
    const Bytes input = concat({first, first});
    const std::string in = temp_dir() + "/cadence.in.m2v", out = temp_dir() + "/cadence.m2v";
    write_file(in, input);
    ASSERT_TRUE(run_job(in, out, {.frame_rate = "29.97", .pulldown = 1}).finished());
    const std::vector<FrameFlags> frames = probe_frames(out);
    ASSERT_EQ(frames.size(), 2 * first_frames);
    for (size_t i = 4; i < frames.size(); ++i) ASSERT_EQ(frames[i], frames[i - 4]) << "frame " << i;
}

// plughost's look at the flags walks the joined stream to its end as well.
TEST(Joined, FlagsShowsEveryPicture) {
    const std::string in = temp_dir() + "/flags_joined.m2v";
    write_file(in, concat({sample(), sample()}));
    const std::string report = run(quote(PLUGHOST) + " flags " + quote(in));
    const size_t at = report.find("\npictures ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_EQ(std::stoi(report.substr(report.find_first_not_of(' ', at + 10))), probe_frame_count(read_file(in), "flags"));
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A hybrid disc through the main job's settings: ffprobe sees the film's pictures with the cadence
// and the video's as they were, the whole plays as long as its parts, the film after the video
// starts on the field after the video's last one whatever parity that is, and the job says what
// it kept.
struct HybridCase {
    const char* name;
    const char* film;
    const char* video;
    int32_t field_order;
    bool video_first = false;  // video then film, not film, video, film
};
void PrintTo(const HybridCase& c, std::ostream* os) { *os << c.name; }

class Hybrid : public ::testing::TestWithParam<HybridCase> {};

TEST_P(Hybrid, KeepsItsVideoPullsDownItsFilmAndTheFieldsAlternate) {
    const HybridCase& c = GetParam();
    const Bytes film = stream(c.film), video = stream(c.video);  // as cat joins them
    const std::string in = temp_dir() + "/hybrid_" + c.name + ".in.m2v", out = temp_dir() + "/hybrid_" + c.name + ".m2v";
    write_file(in, c.video_first ? concat({video, film}) : concat({film, video, film}));
    const JobResult r = run_job(in, out, {.frame_rate = "29.97", .field_order = c.field_order, .timecodes = 1,
                                          .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1});
    ASSERT_TRUE(r.finished()) << r.reports().back();
    const std::vector<std::string> reports = r.reports();
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const std::string& t) { return t.rfind("Note: pulldown left ", 0) == 0; }));

    // ffprobe's decoder may lose a picture at a join; the input, joined the same way, is the measure.
    const std::vector<FrameFlags> before = probe_frames(in), after = probe_frames(out);
    ASSERT_EQ(after.size(), before.size());
    size_t film_frames = 0, video_frames = 0, repeats = 0, joins = 0;
    double fields = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (before[i].interlaced_frame) {
            ++video_frames;
            EXPECT_EQ(after[i], before[i]) << i;
        } else {
            ++film_frames;
            repeats += after[i].repeat_pict == 1;
        }
        fields += 2 + after[i].repeat_pict;
        if (i == 0) continue;
        joins += before[i].interlaced_frame != before[i - 1].interlaced_frame;
        // The frame starts on the field after the previous frame's last one; where the kept video
        // starts, on its own first field.
        if (before[i].interlaced_frame && !before[i - 1].interlaced_frame) continue;
        EXPECT_EQ(after[i].top_field_first, after[i - 1].top_field_first ^ after[i - 1].repeat_pict)
            << "frame " << i << " repeats the parity of the field before it";
    }
    ASSERT_GT(video_frames, 0u);
    EXPECT_EQ(joins, c.video_first ? 1u : 2u);
    EXPECT_NEAR(static_cast<double>(repeats), film_frames / 2.0, 2.0);  // every other film picture
    const double seconds = film_frames * 1001.0 / 24000 + video_frames * 1001.0 / 30000;
    EXPECT_NEAR(fields * 1001.0 / 60000, seconds, 3 * 1001.0 / 60000);
}

// mpeg2enc's film and ffmpeg's; video top and bottom field first; the cadence started on either field.
const HybridCase hybrid_cases[] = {
    {"TopFirstVideo", "enc_film.m2v", "i29_tff.m2v", 0},
    {"BottomFirstVideo", "enc_film.m2v", "i29_bff.m2v", 0},
    {"FfmpegFilmBottomFirstCadence", "p23.m2v", "i29_tff.m2v", 2},
    {"FfmpegFilmBottomFirstVideoAndCadence", "p23.m2v", "i29_bff.m2v", 2},
    {"OpensWithTopFirstVideo", "enc_film.m2v", "i29_tff.m2v", 0, true},
    {"OpensWithBottomFirstVideo", "p23_after_video.m2v", "i29_bff.m2v", 0, true},
};
INSTANTIATE_TEST_SUITE_P(Hybrid, Hybrid, ::testing::ValuesIn(hybrid_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
