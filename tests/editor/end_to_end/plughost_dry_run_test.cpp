// plughost pulldown --dry-run: the whole job without a file written. What it says would change must
// be what the real job changes, read from the real job's output with the tests' own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "es_reader.h"
#include "support.h"

namespace e2e {
namespace {

// The options are separate arguments, each quoted on its own when the command line is built. The
// name also becomes a folder and a test name, so it must be unique and made of letters and digits.
struct DryCase {
    const char* name;
    const char* input;
    std::vector<std::string> options;
};
// GoogleTest finds this by overload and prints the case's name instead of its raw bytes.
void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }

const DryCase dry_cases[] = {
    {"SoftPulldownWithTimecodes", "p23.m2v",
     {"--pulldown", "--frame-rate", "29.97", "--progressive-sequence", "clear", "--timecodes"}},
    {"RemovePulldown", "soft32.m2v", {"--remove-pulldown", "--frame-rate", "23.976", "--progressive-frame", "set"}},
    {"BottomFirstAnd169", "i29_tff.m2v", {"--field-order", "bottom", "--aspect", "16:9"}},
    {"OwnRate", "p25_169.m2v", {"--aspect", "16:9"}},
};

// The headers of each rewritable field that the job changed and left, from the input and the output.
std::map<std::string, std::pair<int, int>> changes(const Stream& in, const Stream& out) {
    // The output is indexed by the input's counts, so both streams must hold the same headers in
    // the same order. Each pair is the number changed, then the number kept.
    std::map<std::string, std::pair<int, int>> c;
    // The map creates a field's pair as zeros on first use, so a field whose header never occurs
    // gets no entry and no line in the expected text.
    auto count = [&c](const char* field, bool changed) { (changed ? c[field].first : c[field].second) += 1; };
    for (size_t i = 0; i < in.sequence_headers.size(); ++i) {
        count("aspect_ratio_information",
              in.sequence_headers[i].aspect_ratio_information != out.sequence_headers[i].aspect_ratio_information);
        count("frame_rate_code", in.sequence_headers[i].frame_rate_code != out.sequence_headers[i].frame_rate_code);
    }
    for (size_t i = 0; i < in.progressive_sequence.size(); ++i)
        count("progressive_sequence", in.progressive_sequence[i] != out.progressive_sequence[i]);
    for (size_t i = 0; i < in.gops.size(); ++i) count("time_code", in.gops[i].time_code != out.gops[i].time_code);
    for (size_t i = 0; i < in.pictures.size(); ++i) {
        const Picture &a = in.pictures[i], &b = out.pictures[i];
        count("top_field_first", a.top_field_first != b.top_field_first);
        count("repeat_first_field", a.repeat_first_field != b.repeat_first_field);
        count("chroma_420_type", a.chroma_420_type != b.chroma_420_type);
        count("progressive_frame", a.progressive_frame != b.progressive_frame);
    }
    return c;
}

// The snippet sees the parsed document as d. It starts on a new line because Python doesn't allow
// a for statement after a semicolon. Each print ends in a newline, so the expected strings must
// too.
std::string json_of(const std::string& file, const std::string& python) {
    return run("python3 -c " + quote("import json,sys; d=json.load(open(sys.argv[1]))\n" + python) + " " + quote(file));
}

class DryRunTest : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryRunTest, SaysWhatTheJobChangesAndWritesNothing) {
    const DryCase& c = GetParam();
    std::string folder = temp_dir() + "/dry-" + c.name;
    std::filesystem::create_directories(folder);
    std::string p = quote(PLUGHOST), in = quote(stream_path(c.input)), options;
    for (const auto& o : c.options) options += " " + quote(o);

    int status = -1;
    // The real job gets the same input and options but its own output name, so its file can serve
    // as the reference for the dry run.
    run(p + " pulldown " + in + " " + quote(folder + "/real.m2v") + options + " > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    // A file already stands at the dry run's output name, so overwriting, emptying or deleting it
    // would show.
    const std::string kept = "an earlier result";
    write_file(folder + "/out.m2v", Bytes(kept.begin(), kept.end()));
    // Error output is not merged in here, as it would break the JSON.
    std::string document = run(p + " pulldown " + in + " " + quote(folder + "/out.m2v") + options + " --dry-run --json",
                               &status);
    ASSERT_EQ(status, 0) << document;
    Bytes after = read_file(folder + "/out.m2v");
    EXPECT_EQ(std::string(after.begin(), after.end()), kept);
    std::string json = folder + "/dry.json";
    write_file(json, Bytes(document.begin(), document.end()));

    Bytes in_bytes = read_file(stream_path(c.input)), out_bytes = read_file(folder + "/real.m2v");
    Stream before = read_stream(in_bytes), written = read_stream(out_bytes);
    std::string expected;
    // The map iterates in key order, which matches sorted() in the Python snippet. A field with 24
    // headers changed and 24 kept gives a line ending in "24 24".
    for (const auto& [field, counts] : changes(before, written))
        expected += field + " " + std::to_string(counts.first) + " " + std::to_string(counts.second) + "\n";
    EXPECT_EQ(json_of(json, "for k in sorted(d['fields']): print(k, d['fields'][k]['changed'], d['fields'][k]['kept'])"),
              expected);

    // The first pictures in display order, before and after.
    std::vector<size_t> order(before.pictures.size());
    // Holds positions in stream order, to be sorted by display place. Pictures stored with display
    // indexes 0, 3, 1, 2 give the order 0, 2, 3, 1.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return before.pictures[a].display_index < before.pictures[b].display_index;
    });
    std::string pictures;
    // A stream with fewer than eight pictures gives fewer lines, and the report must then list
    // exactly as many.
    for (size_t i = 0; i < order.size() && i < 8; ++i) {
        // One position serves both streams, because the job rewrites flags without moving
        // pictures.
        const Picture &a = before.pictures[order[i]], &b = written.pictures[order[i]];
        // Each line holds top, repeat and progressive before and after: a picture that only gains
        // the repeat flag reads "101 111".
        pictures += std::to_string(a.top_field_first) + std::to_string(a.repeat_first_field) +
                    std::to_string(a.progressive_frame) + " " + std::to_string(b.top_field_first) +
                    std::to_string(b.repeat_first_field) + std::to_string(b.progressive_frame) + "\n";
    }
    // The %d format prints true and 1 alike, so the JSON may hold the flags as booleans or as
    // numbers.
    EXPECT_EQ(json_of(json, "for p in d['first_pictures']:\n"
                            "  f = lambda x: '%d%d%d' % (x['top_field_first'], x['repeat_first_field'], x['progressive_frame'])\n"
                            "  print(f(p['before']), f(p['after']))"),
              pictures);
    // The count is compared as text with six decimals, so 48 pictures must read "48.000000". It
    // covers only pictures with a coding extension, so an MPEG-1 input would need its picture
    // headers added.
    EXPECT_EQ(json_of(json, "print(d['outcome'], d['variables']['pelmark.pm_frames'])"),
              "finished " + std::to_string(before.pictures.size()) + ".000000\n");
}

INSTANTIATE_TEST_SUITE_P(Tool, DryRunTest, ::testing::ValuesIn(dry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without --json: the table of fields and the pictures, and no file.
TEST(DryRunTextTest, TableAndNoFile) {
    std::string folder = temp_dir() + "/dry-text";
    std::filesystem::create_directories(folder);
    int status = -1;
    // No output name is given, so the command runs inside the test's folder, where the last check
    // looks for pulldown.m2v. Both output channels are merged, so the texts are found on either.
    std::string out = run("cd " + quote(folder) + " && " + quote(PLUGHOST) + " pulldown " + quote(stream_path("p23.m2v")) +
                              " --pulldown --frame-rate 29.97 --progressive-sequence clear --dry-run 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dry run: nothing written"), std::string::npos) << out;
    EXPECT_NE(out.find("Process finished after  "), std::string::npos) << out;
    // The spacing is part of the check: the name, then 48 pictures split into 24 and 24, as
    // pulldown repeats a field in every second picture.
    EXPECT_NE(out.find("\nrepeat_first_field                 48         24         24\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/pulldown.m2v"));
}

}  // namespace
}  // namespace e2e
