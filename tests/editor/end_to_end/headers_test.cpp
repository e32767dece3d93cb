// Sequence-level rewrites and plain copies: frame rate and aspect as ffprobe and FFmpeg's own
// metadata filter see them, and streams that come out byte for byte as they went in.
#include <gtest/gtest.h>

#include <functional>

#include "es_reader.h"
#include "support.h"

namespace e2e {
namespace {

// One rewrite job and what it must produce, stated twice: as the raw codes in the sequence headers
// and as the text ffprobe prints for the output.
struct RateCase {
    const char* name;
    const char* input;
    Settings settings;
    unsigned frame_rate_code, aspect_ratio_information;  // expected in every sequence header
    const char* avg_frame_rate;
    const char* display_aspect_ratio;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in messages instead
// of the bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

// A row that sets no aspect expects the input's own code back: To2997 still has 2. The aspect rows
// on p23.m2v pass 23.976, the rate the stream already has, so only the aspect changes there. Code
// 1 means square samples, so the displayed ratio follows the picture size: 11:9 for mpeg1.m1v, 3:2
// for p23.m2v.
const RateCase rate_cases[] = {
    {"To2997", "p23.m2v", {.frame_rate = "29.97"}, 4, 2, "30000/1001", "4:3"},
    {"To25", "p23.m2v", {.frame_rate = "25"}, 3, 2, "25/1", "4:3"},
    {"To23976", "p25_169.m2v", {.frame_rate = "23.976"}, 1, 3, "24000/1001", "16:9"},
    {"InterlacedTo23976", "i29_tff.m2v", {.frame_rate = "23.976"}, 1, 2, "24000/1001", "4:3"},
    {"Mpeg1To2997", "mpeg1.m1v", {.frame_rate = "29.97"}, 4, 1, "30000/1001", "11:9"},
    {"Aspect4By3", "p25_169.m2v", {.frame_rate = "25", .aspect = 2}, 3, 2, "25/1", "4:3"},
    {"Aspect16By9", "p23.m2v", {.frame_rate = "23.976", .aspect = 3}, 1, 3, "24000/1001", "16:9"},
    {"Aspect221", "p23.m2v", {.frame_rate = "23.976", .aspect = 4}, 1, 4, "24000/1001", "221:100"},
    // Square samples: the picture's own 720:480.
    {"AspectSquare", "p23.m2v", {.frame_rate = "23.976", .aspect = 1}, 1, 1, "24000/1001", "3:2"},
    {"RateAndAspectWithMatrices", "p23_ext.m2v", {.frame_rate = "29.97", .aspect = 3}, 4, 3, "30000/1001", "16:9"},
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateTest, EverySequenceHeaderCarriesTheCodes) {
    const RateCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/" + c.name + ".m2v";
    JobResult r = run_job(in, out, c.settings);
    // A refused job also returns 1 here, as the cases in job_test.cpp show, so finished() is what
    // tells a completed walk from a refusal.
    ASSERT_EQ(r.started, 1);
    EXPECT_TRUE(r.finished());

    Bytes before = read_file(in), after = read_file(out);
    // Fatal, because the loop below indexes both buffers by the input's size.
    ASSERT_EQ(after.size(), before.size());
    // The mask is built from the input, so a damaged output cannot widen what it is allowed to
    // change.
    std::vector<uint8_t> mask = rewritable_bits(before, true);
    // XOR leaves the changed bits and ~mask drops the permitted ones. For example, 0x21 turned
    // into 0x24 gives 0x05; under a mask of 0x0F nothing is left, under a mask of 0x00 the 0x05
    // remains and the test stops.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ((before[i] ^ after[i]) & ~mask[i], 0) << "a bit outside the sequence header codes changed at " << i;
    Stream s0 = read_stream(before), s1 = read_stream(after);
    ASSERT_EQ(s1.sequence_headers.size(), s0.sequence_headers.size());
    // The mask only says where bits may change, not to what, so the new values are checked here in
    // each header.
    for (const auto& h : s1.sequence_headers) {
        EXPECT_EQ(h.frame_rate_code, c.frame_rate_code) << "at " << h.offset;
        EXPECT_EQ(h.aspect_ratio_information, c.aspect_ratio_information) << "at " << h.offset;
    }
    // Nothing else of the headers moved: the other rewritable bits are as they came.
    for (size_t i = 0; i < s0.pictures.size(); ++i) {
        EXPECT_EQ(s1.pictures[i].top_field_first, s0.pictures[i].top_field_first);
        EXPECT_EQ(s1.pictures[i].repeat_first_field, s0.pictures[i].repeat_first_field);
        EXPECT_EQ(s1.pictures[i].progressive_frame, s0.pictures[i].progressive_frame);
        EXPECT_EQ(s1.pictures[i].chroma_420_type, s0.pictures[i].chroma_420_type);
    }
    EXPECT_EQ(s1.progressive_sequence, s0.progressive_sequence);
    for (size_t i = 0; i < s0.gops.size(); ++i) EXPECT_EQ(s1.gops[i].time_code, s0.gops[i].time_code);

    auto probed = probe_stream(out);
    EXPECT_EQ(probed["avg_frame_rate"], c.avg_frame_rate);
    EXPECT_EQ(probed["display_aspect_ratio"], c.display_aspect_ratio);
    // A new rate changes how long each frame is shown, not how many there are, so the count is
    // compared with the input's own.
    EXPECT_EQ(probed["nb_read_frames"], probe_stream(in)["nb_read_frames"]);
}

// The case name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EndToEnd, RateTest, ::testing::ValuesIn(rate_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// FFmpeg's mpeg2_metadata filter rewrites the same fields of every sequence header and nothing else.
struct FilterCase {
    const char* name;
    const char* input;
    Settings settings;
    // Pasted unquoted after "mpeg2_metadata=", so it must hold no spaces; several options are
    // joined with a colon.
    const char* filter;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

// Settings and filter must ask for the same change. Aspect16By9 can leave the rate out of its
// filter because 23.976 is already the stream's rate.
const FilterCase filter_cases[] = {
    {"To2997", "p23.m2v", {.frame_rate = "29.97"}, "frame_rate=30000/1001"},
    {"To23976", "p25_169.m2v", {.frame_rate = "23.976"}, "frame_rate=24000/1001"},
    {"To25", "i29_bff.m2v", {.frame_rate = "25"}, "frame_rate=25"},
    {"WithMatricesAndDisplayExtension", "p23_ext.m2v", {.frame_rate = "29.97"}, "frame_rate=30000/1001"},
    {"Aspect16By9", "p23.m2v", {.frame_rate = "23.976", .aspect = 3}, "display_aspect_ratio=16/9"},
    {"Aspect4By3AndRate", "p25_169.m2v", {.frame_rate = "29.97", .aspect = 2},
     "display_aspect_ratio=4/3:frame_rate=30000/1001"},
};

class FilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, SameBytesAsTheMetadataFilter) {
    const FilterCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/" + c.name + ".m2v",
                reference = temp_dir() + "/" + c.name + ".ffmpeg.m2v";
    // Starts as a failure, so the check below cannot pass unless run stores a zero.
    int status = -1;
    // With "-c:v copy" FFmpeg does not encode again, so the filter's edits are the only intended
    // difference and a byte comparison makes sense.
    run("ffmpeg -v error -y -i " + quote(in) + " -c:v copy -bsf:v mpeg2_metadata=" + c.filter + " -f mpeg2video " +
            quote(reference),
        &status);
    ASSERT_EQ(status, 0);
    JobResult r = run_job(in, out, c.settings);
    ASSERT_EQ(r.started, 1);
    EXPECT_TRUE(r.finished());
    Bytes ours = read_file(out), theirs = read_file(reference);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    ASSERT_NE(theirs, read_file(in)) << "the filter changed nothing: the case shows nothing";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, FilterTest, ::testing::ValuesIn(filter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no option but the stream's own rate the output is the input, up to the first sequence end
// code, which is completed only when the input file ends with one.
struct CopyCase {
    const char* name;
    // A function, so the streams are loaded when the test runs and not while the static table is
    // being built.
    std::function<Bytes()> input;
    // Must be the input's own rate; with another one the sequence headers would be rewritten and
    // the copy would differ.
    const char* frame_rate;
    std::function<Bytes(const Bytes&)> expected;  // from the input
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

Bytes same(const Bytes& in) { return in; }
// The first n bytes of a stream, cut wherever that falls. An n beyond the stream's size would pad
// it with zeros.
Bytes head(const char* name, size_t n) {
    Bytes b = stream(name);
    b.resize(n);
    return b;
}

// The sizes sit around the 32768-byte block: 32769 leaves one byte for a second read, and 65535 is
// one short of two blocks. The 70000 zeros are more than two blocks, so the copying after an end
// code has to go on across reads.
const CopyCase copy_cases[] = {
    {"Progressive23976", [] { return stream("p23.m2v"); }, "23.976", same},
    {"Interlaced2997", [] { return stream("i29_tff.m2v"); }, "29.97", same},
    {"RateTextWithTrailingZero", [] { return stream("i29_bff.m2v"); }, "29.970", same},
    {"Progressive25", [] { return stream("p25_169.m2v"); }, "25", same},
    {"MatricesAndDisplayExtension", [] { return stream("p23_ext.m2v"); }, "23.976", same},
    {"Mpeg1", [] { return stream("mpeg1.m1v"); }, "25", same},
    {"OneSequenceHeaderAndEndCode", [] { return stream("soft32.m2v"); }, "29.97", same},
    {"ManyGroups", [] { return stream("long.m2v"); }, "23.976", same},
    {"EndCodeKept", [] { return concat({stream("p23.m2v"), sequence_end_code}); }, "23.976", same},
    {"BytesBeforeTheFirstStartCode", [] { return concat({{0xFF, 0x12, 0x34, 0x00}, stream("p23.m2v")}); }, "23.976",
     same},
    {"ExactlyOneBlock", [] { return head("p23.m2v", 32768); }, "23.976", same},
    {"OneBlockAndOneByte", [] { return head("p23.m2v", 32769); }, "23.976", same},
    {"TwoBlocksLessOneByte", [] { return head("p23.m2v", 65535); }, "23.976", same},
    // An end code with more after it does not end the walk: what follows is copied, and a second
    // stream is walked on as part of the first.
    {"JunkAfterTheEndCode", [] { return concat({stream("p23.m2v"), sequence_end_code, {1, 2, 3, 4, 5}}); }, "23.976",
     same},
    {"ZerosAfterTheEndCode", [] { return concat({stream("p23.m2v"), sequence_end_code, Bytes(70000, 0)}); }, "23.976",
     same},
    {"SecondStreamAfterTheEndCode",
     [] { return concat({stream("p23.m2v"), sequence_end_code, stream("p23_ext.m2v"), sequence_end_code}); }, "23.976",
     same},
};

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, OutputIsTheInput) {
    const CopyCase& c = GetParam();
    // The input is written out first because many cases exist only in memory. It needs a name of
    // its own, as a job whose output path names its input is refused.
    std::string in = temp_dir() + "/" + c.name + ".in.m2v", out = temp_dir() + "/" + c.name + ".m2v";
    Bytes input = c.input();
    write_file(in, input);
    JobResult r = run_job(in, out, {.frame_rate = c.frame_rate});
    ASSERT_EQ(r.started, 1);
    EXPECT_TRUE(r.finished());
    Bytes got = read_file(out), expected = c.expected(input);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CopyTest, ::testing::ValuesIn(copy_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
