// The dry run's prediction against the job's output, picture by picture: the editor watched with
// nothing written says, for every picture, the flags it writes; the real job's output read back
// with the tests' own reader and with ffprobe must hold exactly those flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "es_reader.h"
#include "pulldown/job_record.h"
#include "support.h"

namespace e2e {
namespace {

// Equality is over the whole struct, so one differing flag fails the picture, and PrintTo shows
// the three as digits in this same order, such as 101. Both places that build one fill it by
// position, so the order of the fields matters.
struct Predicted {
    uint32_t top_field_first, repeat_first_field, progressive_frame;
    bool operator==(const Predicted&) const = default;
};
void PrintTo(const Predicted& p, std::ostream* os) {
    *os << p.top_field_first << p.repeat_first_field << p.progressive_frame;
}

// Every picture coding extension's flags as the job writes them, in coding order.
class Prediction : public pulldown::HeaderObserver {
public:
    // Each picture coding extension adds one entry, so an index into the vector is the picture's
    // place in coding order, which the test pairs with the pictures read back from the output.
    void header(pulldown::Header h, const mpeg2::FieldLog& f) override {
        if (h == pulldown::Header::picture_coding_extension)
            pictures.push_back({f.written("top_field_first"), f.written("repeat_first_field"),
                                f.written("progressive_frame")});
        if (h == pulldown::Header::sequence_extension) progressive_sequence.push_back(f.written("progressive_sequence"));
    }
    std::vector<Predicted> pictures;
    std::vector<uint32_t> progressive_sequence;
};

void quiet(const char*, const char*) {}
// The job holds only a pointer to this, so it has static lifetime; the two empty callbacks swallow
// whatever the dry run reports.
const pulldown::HostOutput no_host = {&quiet, &quiet};

// Sets a job up from the same settings as the real run, but with the observer attached and the
// output discarded before the walk starts. The observer is what brings the result out: the job
// points at the local p, which the walk fills before it is returned.
Prediction predict(const std::string& in, const Settings& s) {
    auto job = std::make_unique<pulldown::PulldownJob>();
    job->host = &no_host;
    Prediction p;
    job->observer = &p;
    pulldown::configure_job(*job, in.c_str(), "unused.m2v", s.frame_rate.c_str(), s.remove_pulldown, s.field_order,
                            s.timecodes, s.progressive_sequence, s.progressive_frame);
    pulldown::apply_start_arguments(*job, s.drop_frame, s.aspect, s.pulldown);
    job->stream.discard_output();
    pulldown::run_walk(*job);
    return p;
}

struct PredictionCase {
    const char* name;
    const char* input;
    Settings settings;
};
void PrintTo(const PredictionCase& c, std::ostream* os) { *os << c.name; }

// A setting left out keeps its default from Settings. Each name becomes both the test's suffix and
// part of its output file name, so names must be unique and hold only letters, digits and
// underscores.
const PredictionCase prediction_cases[] = {
    {"ThreeTwo", "p23.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1}},
    {"ThreeTwoBottomFirst", "film15.m2v", {.frame_rate = "29.97", .field_order = 2, .progressive_sequence = 2, .pulldown = 1}},
    {"ThreeTwoProgressiveFrames", "long.m2v",
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1}},
    {"Removal", "soft32.m2v", {.frame_rate = "23.976", .remove_pulldown = 1, .progressive_frame = 1}},
    {"FieldOrder", "i29_tff.m2v", {.frame_rate = "29.97", .field_order = 2}},
    {"FilmTo25", "long.m2v", {.frame_rate = "25", .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1}},
    {"PalTo2997", "p25_169.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1}},
    {"FilmTo5994", "p23.m2v", {.frame_rate = "59.94", .progressive_frame = 1, .pulldown = 1}},
    {"PalTo50", "p25_169.m2v", {.frame_rate = "50", .pulldown = 1}},
    // At the target rate already, and coded with frame_pred_frame_dct 0: every flag kept.
    {"InterlacedKept", "i29_tff.m2v", {.frame_rate = "29.97", .progressive_frame = 1, .pulldown = 1}},
};

class PredictionTest : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(PredictionTest, DryRunSaysWhatTheJobWritesPictureByPicture) {
    const PredictionCase& c = GetParam();
    const std::string in = stream_path(c.input);
    const std::string out = temp_dir() + "/predicted-" + c.name + ".m2v";
    const Prediction p = predict(in, c.settings);
    ASSERT_TRUE(run_job(in, out, c.settings).finished());

    const Stream written = read_stream(read_file(out));
    // Fatal on a mismatch, because the loops below index the predictions by the position of the
    // written picture.
    ASSERT_EQ(p.pictures.size(), written.pictures.size());
    for (size_t i = 0; i < written.pictures.size(); ++i) {
        const Picture& w = written.pictures[i];
        EXPECT_EQ(p.pictures[i], (Predicted{w.top_field_first, w.repeat_first_field, w.progressive_frame})) << i;
    }

    // ffprobe in display order: what its decoder makes of the predicted bits.
    ASSERT_FALSE(p.progressive_sequence.empty());
    // The first sequence extension stands for the whole stream in the ffprobe comparison.
    const bool progressive_sequence = p.progressive_sequence[0];
    // Coding order is turned into display order through display_index. A slot that no picture
    // claims keeps its -1 values and so cannot match a real frame.
    std::vector<FrameFlags> expected(written.pictures.size(), FrameFlags{-1, -1, -1});
    for (size_t i = 0; i < written.pictures.size(); ++i) {
        const Predicted& f = p.pictures[i];
        // The extra time a frame is held, counted in fields. In a progressive sequence whole
        // frames repeat: 4 with top_field_first set (shown three times), 2 without (shown twice).
        // Elsewhere a repeated field gives 1, and only on a progressive frame.
        const int repeat = !f.repeat_first_field    ? 0
                           : progressive_sequence   ? (f.top_field_first ? 4 : 2)
                           : f.progressive_frame    ? 1
                                                    : 0;
        const int interlaced = !f.progressive_frame && !progressive_sequence;
        if (written.pictures[i].display_index < expected.size())
            expected[written.pictures[i].display_index] = {interlaced, static_cast<int>(f.top_field_first), repeat};
    }
    EXPECT_EQ(probe_frames(out), expected);
    std::filesystem::remove(out);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PredictionTest, ::testing::ValuesIn(prediction_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
