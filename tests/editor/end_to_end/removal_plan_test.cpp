// A removal of pull-down through the library on a hybrid disc (ffmpeg film joined with ffmpeg
// interlaced video): the job reads the file first and clears only the film, so the main job then
// the removal gives the original back byte for byte; a sequence that mixes the cadence with video
// is kept and named; a cancel made as the job starts leaves an existing output as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support.h"

namespace e2e {
namespace {

// The main job's arguments and the removal's, as a script passes them to the library.
const Settings main_job{.frame_rate = "29.97", .timecodes = 1, .progressive_sequence = 2, .progressive_frame = 1,
                        .pulldown = 1};
const Settings removal{.frame_rate = "23.976", .remove_pulldown = 1, .field_order = 2, .timecodes = 1,
                       .progressive_sequence = 1, .progressive_frame = 1};

bool has_report(const JobResult& r, const std::string& start) {
    const std::vector<std::string> reports = r.reports();
    return std::any_of(reports.begin(), reports.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; });
}

// The film's 48 frames, then the video's, as ffprobe shows them.
constexpr size_t film_frames = 48;

class HybridRemoval : public ::testing::TestWithParam<const char*> {};

TEST_P(HybridRemoval, GivesTheOriginalBackAndKeepsTheVideo) {
    const std::string dir = temp_dir(), name = GetParam();
    const std::string original = dir + "/" + name + ".hybrid.m2v", pulled = dir + "/" + name + ".pd.m2v",
                      back = dir + "/" + name + ".back.m2v";
    write_file(original, concat({stream("p23.m2v"), stream(name + "_after_film.m2v")}));
    ASSERT_TRUE(run_job(original, pulled, main_job).finished());
    const JobResult r = run_job(pulled, back, removal);
    ASSERT_TRUE(r.finished()) << r.reports().back();
    EXPECT_TRUE(has_report(r, "Note: the removal left 6 sequence headers and their pictures as they were: video"))
        << testing::PrintToString(r.reports());
    EXPECT_TRUE(read_file(back) == read_file(original));

    // ffprobe: the film pulled down and back without a repeat; the video's flags never touched.
    const std::vector<FrameFlags> source = probe_frames(original), middle = probe_frames(pulled),
                                  after = probe_frames(back);
    ASSERT_EQ(after.size(), source.size());
    ASSERT_EQ(middle.size(), source.size());
    size_t repeats = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (i < film_frames) {
            repeats += middle[i].repeat_pict;
            EXPECT_EQ(after[i].repeat_pict, 0) << i;
        } else {
            EXPECT_EQ(middle[i], source[i]) << i;
            EXPECT_EQ(after[i], source[i]) << i;
        }
    }
    EXPECT_EQ(repeats, film_frames / 2);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, HybridRemoval, ::testing::Values("i29_tff", "i29_bff"));

// The first start code of a value at or after an offset.
size_t find_code(const Bytes& b, uint8_t value, size_t from) {
    for (size_t p = from; p + 3 < b.size(); ++p)
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] == value) return p;
    return b.size();
}

// The film's last sequence and the video's first group in one sequence (the sequence header and
// extension between them cut out, and an end code before them): one frame rate cannot serve both, so the removal
// keeps that sequence with its repeats and names it, and clears the film before it.
TEST(HybridRemoval, KeepsAndNamesASequenceThatMixesFilmAndVideo) {
    const std::string dir = temp_dir();
    const std::string original = dir + "/mixed.hybrid.m2v", pulled = dir + "/mixed.pd.m2v",
                      mixed = dir + "/mixed.m2v", back = dir + "/mixed.back.m2v";
    const Bytes film = stream("p23.m2v");
    write_file(original, concat({film, stream("i29_tff_after_film.m2v")}));
    ASSERT_TRUE(run_job(original, pulled, main_job).finished());
    Bytes b = read_file(pulled);
    size_t cut = find_code(b, 0xB3, film.size() - 4);
    ASSERT_LT(cut, b.size());
    if (find_code(b, 0xB7, cut - 4) == cut - 4) cut -= 4;  // the film's end code
    const size_t group = find_code(b, 0xB8, cut);
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(cut), b.begin() + static_cast<std::ptrdiff_t>(group));
    write_file(mixed, b);

    const JobResult r = run_job(mixed, back, removal);
    ASSERT_TRUE(r.finished()) << r.reports().back();
    EXPECT_TRUE(has_report(r, "Note: the removal left 1 sequence header (pictures ")) << testing::PrintToString(r.reports());
    EXPECT_TRUE(has_report(r, "Note: the removal left 5 sequence headers and their pictures as they were: video"));
    const std::vector<FrameFlags> before = probe_frames(mixed), after = probe_frames(back);
    ASSERT_EQ(after.size(), before.size());
    size_t cleared = 0, kept = 0;
    for (size_t i = 0; i < film_frames; ++i) {
        cleared += before[i].repeat_pict == 1 && after[i].repeat_pict == 0;
        kept += before[i].repeat_pict == 1 && after[i].repeat_pict == 1;
    }
    EXPECT_GT(cleared, 0u);
    EXPECT_GT(kept, 0u);  // the film of the mixed sequence
    for (size_t i = film_frames; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
}

// mpeg2enc soft film, ffmpeg interlaced video and a second of mpeg2enc PAL 25p joined with cat: the
// film is cleared, and the PAL part, which no cadence runs through, keeps its 25 fps and its flags
// (before, it was written as 23.976 and played 4% slow).
TEST(HybridRemoval, KeepsProgressivePalAfterVideo) {
    const std::string dir = temp_dir();
    const std::string joined = dir + "/joined_pal.m2v", back = dir + "/joined_pal.back.m2v",
                      pal_in = dir + "/joined_pal.in_tail.m2v", pal_out = dir + "/joined_pal.out_tail.m2v";
    const Bytes film = stream("soft32.m2v"), video = stream("i29_tff.m2v"), pal = stream("enc_pal.m2v");
    write_file(joined, concat({film, video, pal}));
    const JobResult r = run_job(joined, back, removal);
    ASSERT_TRUE(r.finished()) << r.reports().back();
    EXPECT_TRUE(has_report(r, "Note: the removal left ")) << testing::PrintToString(r.reports());

    const Bytes out = read_file(back);
    ASSERT_EQ(out.size(), film.size() + video.size() + pal.size());
    write_file(pal_in, pal);
    write_file(pal_out, Bytes(out.end() - static_cast<std::ptrdiff_t>(pal.size()), out.end()));
    const std::map<std::string, std::string> kept = probe_stream(pal_out);
    EXPECT_EQ(kept.at("avg_frame_rate"), "25/1");
    EXPECT_EQ(kept.at("nb_read_frames"), probe_stream(pal_in).at("nb_read_frames"));  // 25 frames, 1 s as before
    EXPECT_EQ(probe_frames(pal_out), probe_frames(pal_in));

    // In the whole output too: the PAL frames show as they did, the film's repeats are gone.
    const std::vector<FrameFlags> before = probe_frames(joined), after = probe_frames(back);
    ASSERT_EQ(after.size(), before.size());
    const size_t pal_frames = probe_frames(pal_in).size();
    for (size_t i = 0; i < after.size(); ++i) {
        if (i + pal_frames >= after.size()) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
        EXPECT_EQ(after[i].repeat_pict, 0) << i;
    }
}

// A removal cancelled as it starts its walk (after the read before it) leaves an existing output
// as it was.
TEST(HybridRemoval, ACancelKeepsTheOldOutput) {
    const std::string dir = temp_dir();
    const std::string in = dir + "/cancel.pd.m2v", out = dir + "/cancel.out.m2v";
    write_file(dir + "/cancel.hybrid.m2v", concat({stream("p23.m2v"), stream("i29_tff_after_film.m2v")}));
    ASSERT_TRUE(run_job(dir + "/cancel.hybrid.m2v", in, main_job).finished());
    const Bytes old{'o', 'l', 'd'};
    write_file(out, old);
    const JobResult r = run_job(in, out, removal, Hook::cancel_at_start);
    EXPECT_EQ(r.reports().back(), "Process canceled by user...");
    EXPECT_TRUE(read_file(out) == old);
}

}  // namespace
}  // namespace e2e
