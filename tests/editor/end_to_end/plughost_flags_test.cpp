// plughost flags: picture by picture in display order it must say what an independent decoder
// (ffprobe) makes of each frame, on every kind of test stream; and the summary names the cadence.
#include <gtest/gtest.h>

#include <filesystem>

#include "support.h"

namespace e2e {
namespace {

std::string work_dir() {
    static const std::string f = [] {
        std::string d = temp_dir() + "/flags";
        std::filesystem::create_directories(d);
        return d;
    }();
    return f;
}

// Streams that only the editor makes, from the test streams: its own soft 3:2 output, that output
// with the pull-down taken out again, and a soft 3:2 stream followed by a plain one.
std::string made(const std::string& name) {
    static const bool done = [] {
        std::string d = work_dir(), p = quote(PLUGHOST);
        run(p + " pulldown " + quote(stream_path("p23.m2v")) + " " + quote(d + "/own_soft.m2v") +
            " --pulldown --frame-rate 29.97 --progressive-sequence clear > /dev/null 2>&1");
        run(p + " pulldown " + quote(d + "/own_soft.m2v") + " " + quote(d + "/own_removed.m2v") +
            " --remove-pulldown --frame-rate 23.976 > /dev/null 2>&1");
        write_file(d + "/soft_then_plain.m2v",
                   concat({read_file(d + "/own_soft.m2v"), read_file(stream_path("p23.m2v"))}));
        // The other cadences the editor writes: to 25, from 25, and frame repeats.
        run(p + " pulldown " + quote(stream_path("long.m2v")) + " " + quote(d + "/own_25.m2v") +
            " --pulldown --frame-rate 25 > /dev/null 2>&1");
        run(p + " pulldown " + quote(stream_path("p25_169.m2v")) + " " + quote(d + "/own_pal_2997.m2v") +
            " --pulldown --frame-rate 29.97 > /dev/null 2>&1");
        run(p + " pulldown " + quote(stream_path("p23.m2v")) + " " + quote(d + "/own_5994.m2v") +
            " --pulldown --frame-rate 59.94 > /dev/null 2>&1");
        return true;
    }();
    (void)done;
    return work_dir() + "/" + name;
}

std::string path_of(const std::string& name) {
    if (name == "sample.m2v") return std::string(PLUGIN_DIR) + "/sample.m2v";
    if (name.rfind("own_", 0) == 0 || name == "soft_then_plain.m2v") return made(name);
    return stream_path(name);
}

// The picture list of plughost flags --json, written as ffprobe writes its per-frame entries:
// pict_type, interlaced_frame, top_field_first, repeat_pict (2 or 4 in a progressive sequence).
const char* as_ffprobe = R"(
import json, sys
d = json.load(open(sys.argv[1]))
progressive_sequence = 0
for p in d['pictures']:
    if 'sequence' in p:
        progressive_sequence = p['sequence']['progressive_sequence']
    repeat = p['repeat_first_field']
    if progressive_sequence and repeat:
        repeat = 4 if p['top_field_first'] else 2
    print('%s,%d,%d,%d' % (p['picture_type'], 1 - p['progressive_frame'], p['top_field_first'], repeat))
print('summary', d['summary']['pictures'], d['summary']['cadence'])
)";

struct FlagsCase {
    const char* stream;
    const char* cadence;
};
void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.stream; }

const FlagsCase flags_cases[] = {
    {"p23.m2v", "progressive"},
    {"p23_ext.m2v", "progressive"},
    {"long.m2v", "progressive"},
    {"sample.m2v", "progressive"},
    {"p25_169.m2v", "progressive"},
    {"i29_tff.m2v", "interlaced, top field first"},
    {"i29_bff.m2v", "interlaced, bottom field first"},
    {"mpeg1.m1v", "progressive (MPEG-1)"},
    {"soft32.m2v", "3:2 soft pull-down throughout"},
    {"own_soft.m2v", "3:2 soft pull-down throughout"},
    {"own_removed.m2v", ""},  // whatever it says, the pictures must agree with ffprobe
    {"soft_then_plain.m2v", "3:2 soft pull-down, the cadence breaks at picture 48"},
    {"own_25.m2v", "23.976 -> 25 soft pull-down throughout"},
    {"own_pal_2997.m2v", "25 -> 29.97 soft pull-down throughout"},
    {"own_5994.m2v", "progressive sequence, 48 pictures shown more than once: frame repeats of 23.976 -> 59.94 throughout"},
};

class FlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsTest, AgreesWithFfprobeFrameByFrame) {
    const FlagsCase& c = GetParam();
    std::string file = path_of(c.stream), json = work_dir() + "/" + c.stream + ".json";
    int status = -1;
    std::string document = run(quote(PLUGHOST) + " flags --json " + quote(file), &status);
    ASSERT_EQ(status, 0) << document;
    write_file(json, Bytes(document.begin(), document.end()));
    std::string ours = run("python3 -c " + quote(as_ffprobe) + " " + quote(json));

    std::string theirs;
    size_t frames = 0;
    for (std::string line : [&] {
             std::vector<std::string> lines;
             std::string all = run("ffprobe -v error -show_entries frame=pict_type,interlaced_frame,top_field_first,"
                                   "repeat_pict -of csv=p=0 " + quote(file));
             size_t at = 0;
             while (at < all.size()) {
                 size_t end = all.find('\n', at);
                 if (end == std::string::npos) end = all.size();
                 lines.push_back(all.substr(at, end - at));
                 at = end + 1;
             }
             return lines;
         }()) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r')) line.pop_back();
        if (line.empty()) continue;
        theirs += line + "\n";
        ++frames;
    }
    ASSERT_GT(frames, 0u);
    std::string summary = "summary " + std::to_string(frames) + " ";
    size_t at = ours.find("summary ");
    ASSERT_NE(at, std::string::npos) << ours;
    EXPECT_EQ(ours.substr(0, at), theirs);
    if (*c.cadence) {
        EXPECT_EQ(ours.substr(at), summary + c.cadence + "\n");
    } else {
        EXPECT_EQ(ours.substr(at, summary.size()), summary);
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, FlagsTest, ::testing::ValuesIn(flags_cases), [](const auto& info) {
    std::string name = info.param.stream;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// --limit lists the first pictures; the summary still covers the whole stream, whose playing time
// counts the fields shown: 48 film pictures with soft 3:2 show 120 fields, 2.002 s at 29.97.
TEST(FlagsLimitTest, SummaryCoversTheWholeStream) {
    int status = -1;
    std::string out = run(quote(PLUGHOST) + " flags --limit 5 " + quote(made("own_soft.m2v")), &status);
    ASSERT_EQ(status, 0) << out;
    size_t lines = 0;
    for (size_t at = out.find("\n       "); at != std::string::npos; at = out.find("\n       ", at + 1)) ++lines;
    EXPECT_EQ(lines, 5u) << out;
    EXPECT_NE(out.find("group time_code 00:00:00:00"), std::string::npos) << out;
    EXPECT_NE(out.find("pictures          48\n"), std::string::npos) << out;
    EXPECT_NE(out.find("displayed fields  120\n"), std::string::npos) << out;
    EXPECT_NE(out.find("playing time      2.002 s\n"), std::string::npos) << out;
}

// The indexers' summary, checked against ffprobe: a film picture is a progressive frame
// (interlaced_frame 0) where the cadence runs unbroken, and the fields repeated are ffprobe's
// repeat_pict added up.
const char* film_from_ffprobe = R"(
import json, subprocess, sys
d = json.load(open(sys.argv[1]))
frames = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'frame=interlaced_frame,repeat_pict',
                         '-of', 'json', sys.argv[2]], capture_output=True, text=True, check=True)
frames = json.loads(frames.stdout)['frames']
s = d['summary']
print(s['film_pictures'] == sum(1 for f in frames if not f['interlaced_frame']),
      s['video_pictures'] == len(frames) - s['film_pictures'],
      s['repeated_fields'] == sum(f['repeat_pict'] for f in frames),
      '%.1f' % s['film_percent'], s['repeated_fields'])
)";

struct FilmCase {
    const char* stream;
    const char* expected;  // film count, video count, repeated fields as ffprobe has them; percent; repeated
};
void PrintTo(const FilmCase& c, std::ostream* os) { *os << c.stream; }

class FilmTest : public ::testing::TestWithParam<FilmCase> {};

TEST_P(FilmTest, AgreesWithFfprobe) {
    std::string file = path_of(GetParam().stream), json = work_dir() + "/" + GetParam().stream + ".film.json";
    run(quote(PLUGHOST) + " flags --json --limit 0 " + quote(file) + " > " + quote(json));
    EXPECT_EQ(run("python3 -c " + quote(film_from_ffprobe) + " " + quote(json) + " " + quote(file)),
              std::string(GetParam().expected) + "\n");
}

const FilmCase film_cases[] = {
    {"p23.m2v", "True True True 100.0 0"},
    {"soft32.m2v", "True True True 100.0 24"},
    {"i29_tff.m2v", "True True True 0.0 0"},
    {"i29_bff.m2v", "True True True 0.0 0"},
    {"mpeg1.m1v", "True True True 100.0 0"},
};

INSTANTIATE_TEST_SUITE_P(Tool, FilmTest, ::testing::ValuesIn(film_cases), [](const auto& info) {
    std::string name = info.param.stream;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// Where the cadence breaks, by display time: soft 3:2 followed by a plain stream breaks where the
// second part begins, 120 fields (2.002 s at 29.97) in, whether the second part's time codes start
// again at 00:00:00:00, as joined streams' do, or run on, made anew over both.
TEST(FilmBreaksTest, PlacedByDisplayTime) {
    std::string joined = made("soft_then_plain.m2v"), coded = work_dir() + "/soft_then_plain_tc.m2v";
    int status = -1;
    std::string out = run(quote(PLUGHOST) + " flags --limit 0 " + quote(joined), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("cadence breaks    1 break, at 2.002 s (picture 48, time code 00:00:00:00)\n"),
              std::string::npos)
        << out;
    run(quote(PLUGHOST) + " pulldown " + quote(joined) + " " + quote(coded) +
            " --timecodes --frame-rate 29.97 > /dev/null 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    out = run(quote(PLUGHOST) + " flags --limit 0 " + quote(coded), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("cadence breaks    1 break, at 2.002 s (picture 48, time code 00:00:02:00)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("repeated fields   24\n"), std::string::npos) << out;
    std::string json = work_dir() + "/soft_then_plain_tc.json";
    run(quote(PLUGHOST) + " flags --json --limit 0 " + quote(coded) + " > " + quote(json));
    EXPECT_EQ(run("python3 -c " +
                  quote("import json,sys; s=json.load(open(sys.argv[1]))['summary']; "
                        "print(s['cadence_break_places'], s['film_pictures'] + s['video_pictures'])") +
                  " " + quote(json)),
              "[{'index': 48, 'display_time': 2.002, 'time_code': '00:00:02:00'}] 96\n");

    // Without group headers (MPEG-2 allows that) the break has no time code.
    std::string no_groups = work_dir() + "/soft_then_plain_no_groups.m2v";
    run("python3 -c " +
        quote("import sys\nd = open(sys.argv[1], 'rb').read()\nout, i = bytearray(), 0\n"
              "while (j := d.find(b'\\0\\0\\1\\xb8', i)) >= 0:\n    out += d[i:j]; i = j + 8\n"
              "open(sys.argv[2], 'wb').write(out + d[i:])\n") +
        " " + quote(joined) + " " + quote(no_groups));
    EXPECT_EQ(run("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 " +
                      quote(no_groups)),
              "96\n");
    out = run(quote(PLUGHOST) + " flags --limit 0 " + quote(no_groups), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("group time_code"), std::string::npos) << out;
    EXPECT_NE(out.find("cadence breaks    1 break, at 2.002 s (picture 48)\n"), std::string::npos) << out;
}

TEST(FlagsLimitTest, NotAStreamSaysWhatItLooksLike) {
    std::string text = work_dir() + "/notes.txt";
    const std::string words = "not a video stream\n";
    write_file(text, Bytes(words.begin(), words.end()));
    int status = -1;
    std::string out = run(quote(PLUGHOST) + " flags " + quote(text) + " 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("File is not an MPEG Video Stream ('" + text + "' looks like a text file)"), std::string::npos)
        << out;
}

TEST(FlagsLimitTest, MissingFileNamesTheReason) {
    int status = -1;
    std::string out = run(quote(PLUGHOST) + " flags typo.m2v 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("cannot read 'typo.m2v': No such file or directory"), std::string::npos) << out;
}

}  // namespace
}  // namespace e2e
