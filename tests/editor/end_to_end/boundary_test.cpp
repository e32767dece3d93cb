// The 32 KB blocks do not show in the output: with leading stuffing bytes moving every header of the
// stream's start across the first block boundary in turn, the output is the stuffing and then the
// output of the stream alone, rewritten fields included. Nor does the end of a stream cut just after
// a start code prefix: the library and plughost flags count the pictures ffprobe decodes.
#include <gtest/gtest.h>

#include "support.h"

namespace e2e {
namespace {

constexpr size_t block = 32768;

struct BoundaryCase {
    const char* name;
    const char* input;
    Settings settings;
    size_t header_bytes;  // the stream's first bytes that get to lie on the boundary, one after the other
};
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

// p23: sequence header, extension, group, picture header, coding extension, first slice in 56 bytes;
// p23_ext adds a quantiser matrix and a sequence display extension.
const BoundaryCase boundary_cases[] = {
    {"EveryRewrite", "p23.m2v",
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .drop_frame = 2, .aspect = 3, .pulldown = 1}, 56},
    {"EveryForcing", "p23.m2v",
     {.frame_rate = "25", .remove_pulldown = 1, .field_order = 1, .timecodes = 1, .progressive_sequence = 1,
      .progressive_frame = 2},
     56},
    {"MatrixAndDisplayExtension", "p23_ext.m2v",
     {.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .aspect = 2, .pulldown = 1}, 132},
};

class BoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(BoundaryTest, OutputDoesNotDependOnWhereBlocksEnd) {
    const BoundaryCase& c = GetParam();
    Bytes piece = read_file(stream_path(c.input));
    piece.resize(3 * block);  // enough for the headers, cut inside the picture data
    std::string dir = temp_dir() + "/" + c.name;
    std::string in = dir + ".in.m2v", out = dir + ".m2v";
    write_file(in, piece);
    ASSERT_EQ(run_job(in, out, c.settings).started, 1);
    const Bytes alone = read_file(out);
    ASSERT_NE(alone, piece) << "the settings rewrote nothing";

    for (size_t k = 1; k <= c.header_bytes; ++k) {
        // Stream byte k - 1 is the last byte of the first block, byte k the first of the second.
        Bytes stuffing(block - k, 0x00);
        write_file(in, concat({stuffing, piece}));
        JobResult r = run_job(in, out, c.settings);
        ASSERT_EQ(r.started, 1);
        ASSERT_FALSE(r.reports().empty());
        ASSERT_EQ(r.reports().back().rfind("Process finished after", 0), 0u) << "k " << k << ": " << r.reports().back();
        Bytes got = read_file(out);
        ASSERT_TRUE(got == concat({stuffing, alone})) << "with the boundary after stream byte " << k - 1;
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BoundaryTest, ::testing::ValuesIn(boundary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamEnd, APrefixThatEndsTheStreamCountsNoPicture) {
    for (const char* name : {"mpeg1.m1v", "p23.m2v"}) {
        SCOPED_TRACE(name);
        Bytes cut = read_file(stream_path(name));
        // Just after the prefix of the last picture start code: the picture itself is gone.
        size_t last = cut.size();
        for (size_t p = 0; p + 3 < cut.size(); ++p)
            if (cut[p] == 0 && cut[p + 1] == 0 && cut[p + 2] == 1 && cut[p + 3] == 0) last = p;
        ASSERT_LT(last, cut.size());
        cut.resize(last + 3);
        const std::string in = temp_dir() + "/prefix-end-" + name, out = in + ".out.m2v";
        write_file(in, cut);
        const std::string pictures = probe_stream(in)["nb_read_frames"];
        ASSERT_FALSE(pictures.empty());

        const JobResult r = run_job(in, out, {.frame_rate = "25"});
        EXPECT_TRUE(r.finished());
        EXPECT_EQ(r.frames, pictures + ".000000") << "the library's count";
        const std::string flags = run(quote(PLUGHOST) + " flags " + quote(in) + " --json --limit 0 | python3 -c " +
                                      quote("import json,sys; print(json.load(sys.stdin)['summary']['pictures'])"));
        EXPECT_EQ(flags, pictures + "\n") << "plughost flags' count";
        EXPECT_TRUE(read_file(out).size() >= cut.size()) << "the prefix is copied";
    }
}

}  // namespace
}  // namespace e2e
