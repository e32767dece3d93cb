// Picture flags after the job: the 3:2 pattern, its removal and the forced field order and progressive
// flags, read back with ffprobe in display order and with the tests' own stream reader.
#include <gtest/gtest.h>

#include "es_reader.h"
#include "rules.h"
#include "support.h"

namespace e2e {
namespace {

// What ffprobe (FFmpeg's MPEG-2 decoder) reports for a frame picture with these bits.
FrameFlags decoded(bool progressive_sequence, bool tff, bool rff, bool progressive_frame) {
    // The number counts the extra fields shown: in a progressive sequence one more frame is 2 and
    // two more are 4, elsewhere a repeated field is 1. An interlaced frame in an interlaced
    // sequence reads as 0 even with rff set, which is why PulldownInterlacedFrames expects no
    // repeats.
    int repeat = !rff ? 0 : progressive_sequence ? (tff ? 4 : 2) : progressive_frame ? 1 : 0;
    // A progressive sequence overrides a cleared progressive_frame, so its pictures never count as
    // interlaced.
    return {!progressive_frame && !progressive_sequence, tff, repeat};
}

// ffprobe's view, in display order, of a stream whose pictures carry these flags.
std::vector<FrameFlags> display_order(const Stream& s, const std::vector<Flags>& flags, bool progressive_sequence) {
    // decoded() never returns -1, so a display index that no picture fills stays visible and fails
    // the comparison with ffprobe. flags must hold one entry for each picture, in coded order like
    // s.pictures.
    std::vector<FrameFlags> frames(s.pictures.size(), FrameFlags{-1, -1, -1});
    for (size_t i = 0; i < s.pictures.size(); ++i)
        if (s.pictures[i].display_index < frames.size())
            frames[s.pictures[i].display_index] =
                decoded(progressive_sequence, flags[i].tff, flags[i].rff, flags[i].progressive_frame);
    return frames;
}

// These are the flags as the stream has them, in the form expected_flags also returns, so that
// display_order can take either.
std::vector<Flags> own_flags(const Stream& s) {
    std::vector<Flags> flags;
    for (const auto& p : s.pictures)
        flags.push_back({p.top_field_first, p.repeat_first_field, p.chroma_420_type, p.progressive_frame});
    return flags;
}

const char* const inputs[] = {"p23.m2v", "i29_tff.m2v", "i29_bff.m2v", "p25_169.m2v", "p23_ext.m2v", "soft32.m2v",
                              "long.m2v"};

// The reader, the display order and the decoder model agree with ffprobe on every input as made.
class InputFlagsTest : public ::testing::TestWithParam<const char*> {};

// FlagTest builds its expected frames with the same reader and model, so a failure here points to
// those or to the input rather than to the editor.
TEST_P(InputFlagsTest, ReaderAgreesWithFfprobe) {
    std::string path = stream_path(GetParam());
    Stream s = read_stream(read_file(path));
    ASSERT_FALSE(s.progressive_sequence.empty());
    // The first sequence extension's value stands for the whole stream, so an input must not
    // change it midway.
    EXPECT_EQ(display_order(s, own_flags(s), s.progressive_sequence[0]), probe_frames(path));
}

// Test names may hold only letters, digits and underscores, so the name is cut at the dot:
// "p23.m2v" becomes "p23".
INSTANTIATE_TEST_SUITE_P(EndToEnd, InputFlagsTest, ::testing::ValuesIn(inputs), [](const auto& info) {
    std::string name = info.param;
    return name.substr(0, name.find('.'));
});

// In these settings 1 and 2 are the two directions of a forced value: field_order 1 is top first
// and 2 bottom first, progressive_sequence and progressive_frame are set by 1 and cleared by 2.
struct FlagCase {
    // It names both the test and its output file, so it must be unique and fit a test name.
    const char* name;
    const char* input;
    Settings settings;
    std::vector<FrameFlags> first_frames;  // ffprobe's first frames, written out
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// (interlaced_frame, top_field_first, repeat_pict) of the four phases.
const std::vector<FrameFlags> soft_pattern = {{1, 1, 0}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1}};

// Eight frames show the pattern starting over at the fifth. Applied two times it gives sixteen,
// enough to pass the end of a group of 10 pictures.
std::vector<FrameFlags> twice(std::vector<FrameFlags> v) {
    v.insert(v.end(), v.begin(), v.end());
    return v;
}

const FlagCase flag_cases[] = {
    // Soft 3:2: ten fields from four pictures, at 29.97 in an interlaced sequence.
    {"PulldownTo2997", "p23.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1}, twice(soft_pattern)},
    // Left progressive, whole frames repeat: shown once, once, once, twice, 29.97 frames a second.
    {"PulldownProgressiveSequence", "p23.m2v", {.frame_rate = "29.97", .pulldown = 1},
     twice({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 2}})},
    // 23.976 to 59.94 in the progressive sequence: frames shown 2, 3, 2, 3 times.
    {"PulldownTo5994", "p23.m2v", {.frame_rate = "59.94", .pulldown = 1}, twice({{0, 0, 2}, {0, 1, 4}})},
    // 23.976 to 25: a field repeated in 41 of 480 pictures, the first at display index 11.
    {"PulldownTo25", "long.m2v", {.frame_rate = "25", .progressive_sequence = 2, .pulldown = 1},
     {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0},
      {1, 1, 0}, {0, 1, 1}, {1, 0, 0}}},
    // Bottom first: the 3:2 cadence starting with the bottom field, 0 0, 0 1, 1 0, 1 1.
    {"PulldownBottomFirst", "p23.m2v", {.frame_rate = "29.97", .field_order = 2, .progressive_sequence = 2, .pulldown = 1},
     {{1, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}}},
    {"PulldownProgressiveFrames", "p23.m2v",
     {.frame_rate = "29.97", .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1},
     {{0, 1, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}}},
    {"PulldownInterlacedFrames", "p23.m2v",
     {.frame_rate = "29.97", .progressive_sequence = 2, .progressive_frame = 2, .pulldown = 1},
     {{1, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 0, 0}}},
    // Groups of 10 pictures: the pattern runs on across groups (the second starts at phase 3).
    {"PulldownAcrossGroups", "long.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1},
     twice(twice(soft_pattern))},
    // A sequence at the target rate already keeps its flags.
    {"PulldownOverSoftPulldown", "soft32.m2v", {.frame_rate = "29.97", .pulldown = 1},
     {{0, 1, 1}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
    {"RemovePulldown", "soft32.m2v", {.frame_rate = "29.97", .remove_pulldown = 1},
     {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}}},
    {"RemovePulldownForcingTopFirst", "soft32.m2v", {.frame_rate = "29.97", .remove_pulldown = 1, .field_order = 1},
     {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
    {"RemovePulldownInterlaced", "soft32.m2v", {.frame_rate = "29.97", .remove_pulldown = 1, .progressive_frame = 2},
     {{1, 1, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
    {"TopFirstToBottomFirst", "i29_tff.m2v", {.frame_rate = "29.97", .field_order = 2}, {{1, 0, 0}, {1, 0, 0}}},
    {"BottomFirstToTopFirst", "i29_bff.m2v", {.frame_rate = "29.97", .field_order = 1}, {{1, 1, 0}, {1, 1, 0}}},
    // Coded with frame_pred_frame_dct 0: such pictures may not be marked progressive, and keep their flag.
    {"InterlacedStaysInterlaced", "i29_tff.m2v", {.frame_rate = "29.97", .progressive_frame = 1}, {{1, 1, 0}, {1, 1, 0}}},
    {"ProgressiveMadeInterlaced", "p23.m2v", {.frame_rate = "23.976", .progressive_sequence = 2, .progressive_frame = 2},
     {{1, 0, 0}, {1, 0, 0}}},
    {"ProgressiveSequenceSet", "soft32.m2v", {.frame_rate = "29.97", .progressive_sequence = 1},
     {{0, 1, 4}, {0, 0, 0}, {0, 0, 2}, {0, 1, 0}}},
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, PicturesCarryTheExpectedFlags) {
    const FlagCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/" + c.name + ".m2v";
    JobResult r = run_job(in, out, c.settings);
    ASSERT_EQ(r.started, 1);
    ASSERT_FALSE(r.reports().empty());
    EXPECT_EQ(r.reports().back().rfind("Process finished after  ", 0), 0u) << r.reports().back();

    Bytes before = read_file(in), after = read_file(out);
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint8_t> mask = rewritable_bits(before, false);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ((before[i] ^ after[i]) & ~mask[i], 0) << "a bit outside the rewritten fields changed at byte " << i;

    Stream s0 = read_stream(before), s1 = read_stream(after);
    ASSERT_EQ(s1.pictures.size(), s0.pictures.size());
    std::vector<Flags> expected;
    for (size_t i = 0; i < s0.pictures.size(); ++i) {
        expected.push_back(expected_flags(c.settings, s0.pictures[i],
                                          expected_progressive_sequence(c.settings, s0.pictures[i].progressive_sequence)));
        Flags got{s1.pictures[i].top_field_first, s1.pictures[i].repeat_first_field, s1.pictures[i].chroma_420_type,
                  s1.pictures[i].progressive_frame};
        ASSERT_EQ(got, expected.back()) << "picture " << i << " in coded order, display index "
                                        << s0.pictures[i].display_index;
    }
    bool ps = expected_progressive_sequence(c.settings, s0.progressive_sequence.at(0));
    for (size_t i = 0; i < s1.progressive_sequence.size(); ++i)
        EXPECT_EQ(s1.progressive_sequence[i], ps) << "sequence extension " << i;

    std::vector<FrameFlags> frames = probe_frames(out);
    EXPECT_EQ(frames, display_order(s0, expected, ps));
    ASSERT_GE(frames.size(), c.first_frames.size());
    EXPECT_EQ(std::vector<FrameFlags>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(c.first_frames.size())),
              c.first_frames);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FlagTest, ::testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// MediaInfo, a second decoder: scan type and order, and the frame rate of the pictures shown.
struct MediaInfoCase {
    const char* name;
    const char* input;
    Settings settings;
    // An empty middle part, as in "Progressive||29.970", means that no scan order is expected.
    const char* scan;  // "ScanType|ScanOrder|FrameRate"
};
void PrintTo(const MediaInfoCase& c, std::ostream* os) { *os << c.name; }

// With the 3:2 flags four pictures fill five frames, so a 29.97 stream shows 29.97 * 4 / 5 =
// 23.976 pictures a second. Once the pulldown is removed, the rate is simply the one in the
// header.
const MediaInfoCase media_info_cases[] = {
    // Every picture progressive with the 3:2 flags: film shown at 29.97.
    {"SoftPulldown", "p23.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1},
     "Progressive|2:3 Pulldown|23.976"},
    {"SoftPulldownAcrossGroups", "long.m2v",
     {.frame_rate = "29.97", .progressive_sequence = 2, .progressive_frame = 1, .pulldown = 1},
     "Progressive|2:3 Pulldown|23.976"},
    {"PulldownRemoved", "soft32.m2v", {.frame_rate = "29.97", .remove_pulldown = 1}, "Progressive||29.970"},
    {"PulldownRemovedAt23976", "soft32.m2v", {.frame_rate = "23.976", .remove_pulldown = 1}, "Progressive||23.976"},
    {"BottomFirstMadeTopFirst", "i29_bff.m2v", {.frame_rate = "29.97", .field_order = 1}, "Interlaced|TFF|29.970"},
    {"TopFirstMadeBottomFirst", "i29_tff.m2v", {.frame_rate = "29.97", .field_order = 2}, "Interlaced|BFF|29.970"},
};

class MediaInfoTest : public ::testing::TestWithParam<MediaInfoCase> {};

TEST_P(MediaInfoTest, ScanAndRate) {
    const MediaInfoCase& c = GetParam();
    std::string out = temp_dir() + "/" + c.name + ".m2v";
    JobResult r = run_job(stream_path(c.input), out, c.settings);
    ASSERT_EQ(r.started, 1);
    // The single quotes keep the shell from taking the semicolon and the bars as its own. A failed
    // call needs no check of its own, as its text would not equal c.scan.
    std::string scan = run("mediainfo '--Inform=Video;%ScanType%|%ScanOrder%|%FrameRate%' " + quote(out));
    while (!scan.empty() && (scan.back() == '\n' || scan.back() == '\r')) scan.pop_back();
    EXPECT_EQ(scan, c.scan);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, MediaInfoTest, ::testing::ValuesIn(media_info_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
