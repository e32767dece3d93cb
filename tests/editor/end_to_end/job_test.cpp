// What the host sees of a job: the statistics against independent counts, the status texts and the
// order of variables and items for every way a job ends, and a stream larger than 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>

#include "es_reader.h"
#include "support.h"

namespace e2e {
namespace {

using Kind = hostemu::Event::Kind;

// The text of a "%f" number: six decimals.
void expect_fixed(const std::string& text, double expected, const char* what) {
    EXPECT_TRUE(std::regex_match(text, std::regex("-?[0-9]+\\.[0-9]{6}"))) << what << ": " << text;
    double got = std::strtod(text.c_str(), nullptr);
    EXPECT_NEAR(got, expected, std::max(1e-6, std::fabs(expected) * 1e-12)) << what << ": " << text;
}

struct StatsCase {
    const char* name;
    const char* input;
    Settings settings;
    bool ends_with_end_code;  // the walk stops before the end code's last byte
    double rate;              // the rate written, at which the output's fields are shown
};
void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

const StatsCase stats_cases[] = {
    {"Progressive23976", "p23.m2v", {.frame_rate = "23.976"}, false, 23.976},
    {"Progressive25", "p25_169.m2v", {.frame_rate = "25"}, false, 25},
    {"Interlaced2997", "i29_tff.m2v", {.frame_rate = "29.97"}, false, 29.97},
    {"RateRewritten", "p23.m2v", {.frame_rate = "29.97"}, false, 29.97},
    // Ten fields for four pictures at 29.97: 1/23.976 s a picture.
    {"PulldownCountsAt23976", "p23.m2v", {.frame_rate = "29.97", .progressive_sequence = 2, .pulldown = 1}, false, 29.97},
    // mpeg2enc's soft 3:2 plays its repeated fields too: 25% longer than its pictures at 29.97.
    {"EndCode", "soft32.m2v", {.frame_rate = "29.97"}, true, 29.97},
    {"ManyGroups", "long.m2v", {.frame_rate = "23.976", .timecodes = 1}, false, 23.976},
};

class StatsTest : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsTest, StatisticsMatchIndependentCounts) {
    const StatsCase& c = GetParam();
    std::string in = stream_path(c.input), out = temp_dir() + "/" + c.name + ".m2v";
    JobResult r = run_job(in, out, c.settings);
    ASSERT_EQ(r.started, 1);
    ASSERT_TRUE(r.finished());
    uint64_t size = file_size(in);
    double frames = std::stod(probe_stream(in)["nb_read_frames"]);
    size_t gops = read_stream(read_file(in)).gops.size();

    EXPECT_EQ(r.fsize, std::to_string(size));
    EXPECT_EQ(r.pos, std::to_string(size));
    EXPECT_EQ(r.gops, std::to_string(gops));
    expect_fixed(r.frames, frames, "pm_frames");
    // Every bit the walk consumed: all of the file, or all but the end code's value byte.
    long double bits = 8.0L * static_cast<long double>(c.ends_with_end_code ? size - 1 : size);
    // The display time of the output as ffprobe decodes it: 2 + repeat_pict fields a frame (a frame
    // shown twice or three times in a progressive sequence has repeat_pict 2 or 4).
    long double fields = 0;
    for (const FrameFlags& f : probe_frames(out)) fields += 2 + f.repeat_pict;
    long double seconds = fields / (2.0L * c.rate);
    expect_fixed(r.average, static_cast<double>(bits / seconds), "pm_avarage");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, StatsTest, ::testing::ValuesIn(stats_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// MPEG-1 pictures are counted as ffprobe counts them, and the average comes from them.
TEST(Mpeg1StatsTest, PicturesCountedAndAverageFromThem) {
    std::string in = stream_path("mpeg1.m1v");
    JobResult r = run_job(in, temp_dir() + "/mpeg1.m1v", {.frame_rate = "25"});
    ASSERT_EQ(r.started, 1);
    EXPECT_TRUE(r.finished());
    const std::string frames = probe_stream(in).at("nb_read_frames");
    ASSERT_NE(frames, "0");
    EXPECT_EQ(r.frames, frames + ".000000");
    EXPECT_NEAR(std::stod(r.average), 8.0 * static_cast<double>(file_size(in)) / (std::stod(frames) / 25), 1e-3);
    EXPECT_EQ(r.gops, std::to_string(read_stream(read_file(in)).gops.size()));
    EXPECT_EQ(r.fsize, std::to_string(file_size(in)));
}

// Between a SETPULLDOWN and the next job the results read as the last job's size and no average yet.
TEST(ResultsTest, NextSetupKeepsTheSizeAndClearsTheAverage) {
    std::string in = stream_path("p25_169.m2v");
    JobResult r = run_job(in, temp_dir() + "/first.m2v", {.frame_rate = "25"});
    ASSERT_TRUE(r.finished());
    ASSERT_NE(r.average, "0.000000");
    auto& plugin = editor();
    plugin.call("SETPULLDOWN", {"unused.m2v", "unused-out.m2v", "29.97", 0, 0, 0, 0, 0});
    plugin.call("GETPULLDOWNPOS", {0});
    auto& host = hostemu::Host::instance();
    EXPECT_EQ(host.variable("pelmark.pm_fsize"), std::to_string(file_size(in)));
    EXPECT_EQ(host.variable("pelmark.pm_avarage"), "0.000000");
    plugin.call("GETPULLDOWNPOS", {1});
    EXPECT_EQ(host.variable("pelmark.pm_frames"), "0.000000");
    EXPECT_EQ(host.variable("pelmark.pm_gops"), "0");
}

// A stream, a hole past 4 GiB, the stream again; the output goes to /dev/null. The hole costs no disk.
TEST(LargeStreamTest, SizesAndPositionsPast4GiB) {
    std::string in = temp_dir() + "/large.m2v";
    Bytes piece = read_file(stream_path("p23.m2v"));
    const uint64_t second = (uint64_t{1} << 32) + (uint64_t{1} << 20);
    {
        int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(second)), static_cast<ssize_t>(piece.size()));
        close(fd);
    }
    uint64_t size = second + piece.size();
    ASSERT_EQ(file_size(in), size);
    JobResult r = run_job(in, "/dev/null", {.frame_rate = "23.976"});
    ASSERT_EQ(r.started, 1);
    ASSERT_TRUE(r.finished()) << (r.reports().empty() ? "" : r.reports().back());
    EXPECT_EQ(r.fsize, std::to_string(size));
    EXPECT_EQ(r.pos, std::to_string(size));
    Stream s = read_stream(piece);
    EXPECT_EQ(r.gops, std::to_string(2 * s.gops.size()));
    expect_fixed(r.frames, 2.0 * static_cast<double>(s.pictures.size()), "pm_frames");
    expect_fixed(r.average, 8.0 * static_cast<double>(size) / (2.0 * static_cast<double>(s.pictures.size()) / 23.976),
                 "pm_avarage");
    ASSERT_EQ(r.events.front().name, "pelmark.pm_fsize");
    EXPECT_EQ(r.events.front().value, std::to_string(size));
}

// Progress while the walk runs: at the start, one block read, nothing counted yet.
struct ProgressCase {
    const char* name;
    size_t size;  // of the input, a head of p23.m2v
    const char* pos;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, ProgressAtTheStart) {
    const ProgressCase& c = GetParam();
    Bytes piece = read_file(stream_path("p23.m2v"));
    piece.resize(c.size);
    std::string in = temp_dir() + "/" + c.name + ".in.m2v";
    write_file(in, piece);
    JobResult r = run_job(in, temp_dir() + "/" + c.name + ".m2v", {.frame_rate = "23.976"}, Hook::poll_at_start);
    ASSERT_EQ(r.started, 1);
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(r.start_pos, c.pos);
    EXPECT_EQ(r.start_frames, "0.000000");
    EXPECT_EQ(r.start_gops, "0");
    EXPECT_EQ(r.pos, std::to_string(c.size));
}

const ProgressCase progress_cases[] = {
    {"ShortOfOneBlock", 20000, "20000"},
    {"ManyBlocks", 200000, "32768"},
};

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgressTest, ::testing::ValuesIn(progress_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One expected event: a variable whose value matches a pattern, or an item.
struct Expect {
    Kind kind;
    std::string name, value_pattern;
};
Expect var(std::string name, std::string pattern) { return {Kind::variable, std::move(name), std::move(pattern)}; }
Expect item(std::string name) { return {Kind::item, "pelmark." + std::move(name), ""}; }

const std::string any_error = "(?!Start process\\.\\.\\.$|Process finished after|Process canceled by user\\.\\.\\.$).+";
const std::string finish_text = "Process finished after  [0-9]+ min\\. [0-9]+ sec\\.";

struct EventCase {
    const char* name;
    std::function<Bytes()> input;  // null: the input does not exist
    Settings settings;
    Hook hook;
    std::function<std::vector<Expect>(uint64_t input_size)> expected;
    // The output as it must be afterwards, from the input; null: not checked.
    std::function<Bytes(const Bytes&)> output;
    bool output_is_input = false;  // the output path names the input
    bool leaves_no_output = false;  // the job ends before its first write: no output file is left
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

Bytes same(const Bytes& in) { return in; }
// Up to and with the prefix of the start code after the first sequence header and its extension.
Bytes cancelled_copy(const Bytes& in) {
    auto codes = start_codes(in);
    return Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(codes.at(2).offset + 3));
}
std::string size_text(uint64_t n) { return std::to_string(n); }

// The events of a job on an input of n bytes that runs to its end, that is cancelled at its start,
// or that is refused with a report.
std::vector<Expect> finish_events(uint64_t n) {
    return {var("pelmark.pm_fsize", size_text(n)), var("pelmark.report", "Start process\\.\\.\\."),
            item("pulldown_call"), var("pelmark.report", finish_text), item("pulldown_call"),
            item("pulldown_timer_off")};
}
std::vector<Expect> cancel_events(uint64_t n) {
    return {var("pelmark.pm_fsize", size_text(n)), var("pelmark.report", "Start process\\.\\.\\."),
            item("pulldown_call"), item("pulldown_timer_off"),
            var("pelmark.report", "Process canceled by user\\.\\.\\."), item("pulldown_call")};
}
std::vector<Expect> refusal_events(uint64_t n, const std::string& report) {
    return {var("pelmark.pm_fsize", size_text(n)), var("pelmark.report", report), item("pulldown_call"),
            item("pulldown_timer_off")};
}

const EventCase event_cases[] = {
    {"Finish", [] { return stream("p23.m2v"); }, {.frame_rate = "23.976"}, Hook::none, finish_events, same},
    {"Cancel", [] { return stream("p23.m2v"); }, {.frame_rate = "23.976"}, Hook::cancel_at_start, cancel_events,
     cancelled_copy},
    {"CancelCompletesTheEndCode", [] { return concat({stream("p23.m2v"), sequence_end_code}); },
     {.frame_rate = "23.976"}, Hook::cancel_at_start, cancel_events,
     [](const Bytes& in) { return concat({cancelled_copy(in), {0xB7}}); }},
    // A request made while no job runs is forgotten when the next starts.
    {"CancelBeforeTheJobForgotten", [] { return stream("p23.m2v"); }, {.frame_rate = "23.976"}, Hook::cancel_before_job,
     finish_events, same},
    {"PulldownAndRemoveRefused", [] { return stream("p23.m2v"); },
     {.frame_rate = "29.97", .remove_pulldown = 1, .pulldown = 1}, Hook::none,
     [](uint64_t n) { return refusal_events(n, "You can't use pulldown and remove pulldown at the same time\\."); },
     nullptr, false, true},
    {"RefusedEvenForText", [] { return Bytes(1000, 'x'); }, {.frame_rate = "29.97", .remove_pulldown = 1, .pulldown = 1},
     Hook::none,
     [](uint64_t n) { return refusal_events(n, "You can't use pulldown and remove pulldown at the same time\\."); },
     nullptr, false, true},
    {"GroupFirstRejected",
     [] {
         Bytes p = stream("p23.m2v");
         for (const auto& c : start_codes(p))
             if (c.value == 0xB8) return Bytes(p.begin() + static_cast<std::ptrdiff_t>(c.offset), p.end());
         return Bytes{};
     },
     {.frame_rate = "23.976"}, Hook::none,
     [](uint64_t n) { return refusal_events(n, "File is not an MPEG Video Stream"); },
     nullptr, false, true},
    {"ProgramStreamRejected", [] { return concat({{0x00, 0x00, 0x01, 0xBA, 0x44}, stream("p23.m2v")}); },
     {.frame_rate = "23.976"}, Hook::none,
     [](uint64_t n) { return refusal_events(n, "File is not an MPEG Video Stream"); },
     nullptr, false, true},
    {"MissingInput", nullptr, {.frame_rate = "23.976"}, Hook::none,
     [](uint64_t) {
         return std::vector<Expect>{var("pelmark.report", "Unable to open file for reading\\."), item("pulldown_call"),
                                    item("pulldown_timer_off")};
     },
     nullptr, false, true},
    // The output path names the input: refused before anything is written, the input left whole.
    {"OutputIsTheInput", [] { return stream("p23.m2v"); }, {.frame_rate = "29.97"}, Hook::none,
     [](uint64_t) {
         return std::vector<Expect>{var("pelmark.report", any_error), item("pulldown_call"), item("pulldown_timer_off")};
     },
     nullptr, true},
};

class EventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTest, HostSeesTheEventsInOrder) {
    const EventCase& c = GetParam();
    std::string in = temp_dir() + "/" + c.name + ".in.m2v";
    std::string out = c.output_is_input ? in : temp_dir() + "/" + c.name + ".m2v";
    Bytes input;
    if (c.input) {
        input = c.input();
        write_file(in, input);
    }
    JobResult r = run_job(in, out, c.settings, c.hook);
    ASSERT_EQ(r.started, 1);

    std::vector<hostemu::Event> events = r.events;
    if (c.output_is_input)  // whether the size is published before the refusal is not the point here
        std::erase_if(events, [](const auto& e) { return e.name == "pelmark.pm_fsize"; });
    std::vector<Expect> expected = c.expected(input.size());
    ASSERT_EQ(events.size(), expected.size()) << ::testing::PrintToString(events);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].kind, expected[i].kind) << "event " << i << ": " << ::testing::PrintToString(events[i]);
        EXPECT_EQ(events[i].name, expected[i].name) << "event " << i;
        if (expected[i].kind == Kind::variable) {
            EXPECT_TRUE(std::regex_match(events[i].value, std::regex(expected[i].value_pattern)))
                << "event " << i << ": \"" << events[i].value << "\"";
        }
    }
    if (c.output) {
        Bytes got = read_file(out), want = c.output(input);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
    if (c.output_is_input) {
        EXPECT_TRUE(read_file(in) == input) << "the input was changed";
    }
    if (c.leaves_no_output) {
        EXPECT_FALSE(std::filesystem::exists(out)) << "an output was left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, EventTest, ::testing::ValuesIn(event_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs that cannot be done: an error report, never a finish, then the timer.
struct ErrorCase {
    const char* name;
    std::function<std::pair<std::string, std::string>()> paths;  // input, output
    bool may_start;  // the error can only show once the walk writes
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A path of 255 characters naming a copy of p23.m2v, with more characters after it: a path cut to
// the field would still name a real stream.
std::string long_path(const std::string& tail) {
    std::string dir = temp_dir() + "/" + std::string(100, 'd');
    std::filesystem::create_directories(dir);
    std::string file = dir + "/";
    file += std::string(255 - file.size(), 'f');
    if (!std::filesystem::exists(file)) std::filesystem::copy_file(stream_path("p23.m2v"), file);
    return file + tail;
}

const ErrorCase error_cases[] = {
    {"OutputFolderMissing", [] { return std::pair{stream_path("p23.m2v"), temp_dir() + "/no such folder/out.m2v"}; },
     false},
    {"DiskFull", [] { return std::pair{stream_path("p23.m2v"), std::string("/dev/full")}; }, true},
    {"InputPathTooLong", [] { return std::pair{long_path(".m2v"), temp_dir() + "/out.m2v"}; }, false},
    {"OutputPathTooLong", [] { return std::pair{stream_path("p23.m2v"), long_path(".out.m2v")}; }, false},
};

class JobErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JobErrorTest, ErrorReportThenTimer) {
    const ErrorCase& c = GetParam();
    auto [in, out] = c.paths();
    Bytes long_file_before = c.name == std::string("OutputPathTooLong") ? read_file(long_path("")) : Bytes{};
    JobResult r = run_job(in, out, {.frame_rate = "23.976"});
    ASSERT_EQ(r.started, 1);
    ASSERT_FALSE(r.reports().empty());
    for (const auto& text : r.reports()) {
        EXPECT_NE(text.rfind("Process finished after", 0), 0u) << text;
        if (!c.may_start) {
            EXPECT_NE(text, "Start process...");
        }
    }
    EXPECT_TRUE(std::regex_match(r.reports().back(), std::regex(any_error))) << r.reports().back();
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().name, "pelmark.pulldown_timer_off");
    if (!long_file_before.empty()) {
        EXPECT_TRUE(read_file(long_path("")) == long_file_before) << "the cut path was written";
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, JobErrorTest, ::testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
