// The editor as the host sees it: the real library loaded through the binding, real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <thread>

#include "host_editor.h"
#include "mpeg_syntax.h"

namespace {

using namespace host_editor;

// Descriptors the process holds: a job that ends, however it ends, leaves none open.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;  // the listing's own descriptor counts the same every time
}

// The baseline for the other jobs: walking and rewriting with nothing to change must not alter a
// byte, its last block and end code included.
TEST(EditorJob, FinishReportsThenTimerOffAndCopiesTheStream) {
    Editor editor;
    Settings s{streams::film_23976(), out_path("finish.m2v")};
    auto events = editor.run(s);
    expect_finished(events, s.input);
    // The stream's own rate and no option: the output is the input byte for byte.
    EXPECT_EQ(streams::read_file(s.output), streams::read_file(s.input));
}

std::string six_decimals(double v) {
    char text[64];
    // "%f" gives six decimals, the form in which the library publishes its averages and picture
    // counts: 0 becomes "0.000000".
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// The host's contract: a cancel made after "Start process..." is seen at the poll that follows.
TEST(EditorJob, CancelClosesTheFilesThenTimerOffThenTheCancelText) {
    Editor editor;
    Settings s{streams::film_23976(), out_path("cancel.m2v")};
    // Cancelling from the listener ties the request to the start report itself, so the place where
    // the job stops does not depend on timing.
    hostemu::Host::instance().set_listener([&](const Event& e) {
        if (e == report("Start process...")) editor.plugin().call("CANCELPULLDOWN");
    });
    const size_t from = hostemu::Host::instance().event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);
    // The job makes two pulldown_call items, at from + 2 and from + 5. Searching from from + 4
    // passes over the first and waits for the one that follows the cancel text.
    ASSERT_TRUE(hostemu::Host::instance().wait_for_item("pelmark.pulldown_call", from + 4, std::chrono::minutes(1)));
    // The listener refers to this test's editor and must not outlive it.
    hostemu::Host::instance().set_listener(nullptr);
    const auto events = hostemu::Host::instance().events_since(from);
    // Unlike a finish, a cancel sends the timer item before its text and ends with a call item.
    // That is why this test does not use run, which returns at the timer item.
    const std::vector<Event> expected = {variable("pelmark.pm_fsize", std::to_string(file_size(s.input))),
                                         report("Start process..."), item("pulldown_call"),
                                         item("pulldown_timer_off"), report("Process canceled by user..."),
                                         item("pulldown_call")};
    EXPECT_EQ(events, expected);
    // The output ends right after the prefix that follows the first sequence extension, completed
    // with the input's own final end code.
    const auto input = streams::read_file(s.input);
    // The first prefix belongs to the sequence header, the second to its extension, the third to
    // whatever comes next. at(2) throws if the input has fewer.
    const size_t stop = prefix_ends(input).at(2);
    std::vector<uint8_t> output(input.begin(), input.begin() + static_cast<long>(stop));
    // The kept bytes end in 00 00 01, so this one byte completes a sequence end code, 00 00 01 B7.
    output.push_back(0xB7);
    EXPECT_EQ(streams::read_file(s.output), output);
}

// A job stopped before its first write, run once onto a free output path and once onto an earlier
// output: the events are those expected, no descriptor is left open, no output is left behind and
// an output that was there keeps its bytes.
void expect_output_untouched(Editor& editor, const Settings& s, const std::vector<Event>& expected) {
    // A stream other than the film input, so an output overwritten with a copy of the input cannot
    // pass for the old one.
    const std::vector<uint8_t> old = streams::read_file(streams::interlaced_2997());
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "output existed" : "no output before");
        // Run for both rounds: the path may hold a file from an earlier run of the tests.
        unlink(s.output.c_str());
        if (existed) streams::write_file(s.output, old);
        // Counted after the test's own file work and just before the job, so that any difference
        // is the job's.
        const size_t descriptors = open_descriptors();
        const auto events = editor.run(s);
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(events, expected);
        if (existed)
            EXPECT_EQ(streams::read_file(s.output), old);
        else
            EXPECT_NE(access(s.output.c_str(), F_OK), 0) << "an empty output was left behind";
    }
}

// The two options contradict each other, and the refusal depends on both being 1. The size is
// published first, so the input has already been opened by then, yet the output path must look as
// if nothing had happened.
TEST(EditorJob, BothPullDownFlagsAreRefusedWithoutTouchingTheOutput) {
    Editor editor;
    Settings s{streams::film_23976(), out_path("both.m2v")};
    s.remove = 1;
    s.pulldown = 1;
    expect_output_untouched(editor, s,
                            {variable("pelmark.pm_fsize", std::to_string(file_size(s.input))),
                             report("You can't use pulldown and remove pulldown at the same time."),
                             item("pulldown_call"), item("pulldown_timer_off")});
}

// Inputs whose first start code is not a sequence header.
class Rejected : public ::testing::TestWithParam<std::vector<uint8_t>> {};

// Each input is written to a file first, since the editor reads by path. Its size, 8 bytes in each
// row, is still published before the refusal.
TEST_P(Rejected, AsNotAVideoStream) {
    Editor editor;
    Settings s{out_path("rejected.in"), out_path("rejected.m2v")};
    streams::write_file(s.input, GetParam());
    // Rejected in the first block: nothing was written.
    expect_output_untouched(editor, s,
                            {variable("pelmark.pm_fsize", std::to_string(GetParam().size())),
                             report("File is not an MPEG Video Stream"), item("pulldown_call"),
                             item("pulldown_timer_off")});
}

// The first two rows start with a prefix at offset 0. In the third it sits at offset 4, so the
// refusal must come from the first code found and not just from the file's first bytes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Rejected,
    ::testing::Values(std::vector<uint8_t>{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00},       // program stream
                      std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40},       // group first
                      std::vector<uint8_t>{0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0x01, 0xE0}));    // transport packet

// Jobs refused before anything is created; the input stays as it was.
const char* const same_file = "Output file is the same as the input file.";

// prepare gets settings that would run, with the input already on disk, and spoils one thing. text
// is the refusal the host must be shown.
struct Refusal {
    const char* name;
    void (*prepare)(Settings&);
    const char* text;
};

class RefusedAtStart : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedAtStart, WithItsTextBeforeTheOutputIsCreated) {
    Editor editor;
    const std::string input = out_path(std::string("refused_") + GetParam().name + ".m2v");
    // Works on a private copy of the film: if a job were not refused, it would overwrite this copy
    // and not the stream the other tests share.
    streams::write_file(input, streams::read_file(streams::film_23976()));
    Settings s{input, out_path(std::string("refused_") + GetParam().name + ".out")};
    GetParam().prepare(s);
    // Read after prepare, which may have pointed s.input at another path.
    const auto before = streams::read_file(s.input);
    const auto events = editor.run(s);
    // No pm_fsize comes first here, unlike the refusals above: these are decided before the
    // input's size is published.
    const std::vector<Event> expected = {report(GetParam().text), item("pulldown_call"), item("pulldown_timer_off")};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(streams::read_file(s.input), before);
    // Compares the pointers, which works because the rows use the same_file constant itself. Where
    // the output is the existing input under some name, the path must exist and is not checked;
    // the missing-input row has changed s.input, so it is.
    if (GetParam().text != same_file || s.input != input) {
        EXPECT_NE(access(s.output.c_str(), F_OK), 0) << "output created";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAtStart,
    ::testing::Values(
        Refusal{"same_path", [](Settings& s) { s.output = s.input; }, same_file},
        Refusal{"other_spelling", [](Settings& s) { s.output = streams::temp_dir() + "/./" +
                                                                s.input.substr(s.input.rfind('/') + 1); },
                same_file},
        Refusal{"same_path_of_a_missing_input",
                [](Settings& s) {
                    s.input = out_path("missing_input.m2v");
                    s.output = s.input;
                },
                same_file},
        Refusal{"symlink",
                [](Settings& s) {
                    unlink(s.output.c_str());
                    ASSERT_EQ(symlink(s.input.c_str(), s.output.c_str()), 0);
                }, same_file},
        Refusal{"hard_link", [](Settings& s) {
                    unlink(s.output.c_str());
                    ASSERT_EQ(link(s.input.c_str(), s.output.c_str()), 0);
                }, same_file},
        Refusal{"long_input", [](Settings& s) { s.input = "/" + std::string(255, 'x'); },
                "File path is too long: use at most 255 characters."},
        Refusal{"long_output", [](Settings& s) { s.output = streams::temp_dir() + "/" + std::string(256, 'y'); },
                "File path is too long: use at most 255 characters."},
        Refusal{"aspect_5", [](Settings& s) { s.aspect = 5; }, "Unsupported aspect ratio code: use 1 to 4."}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures of the files, each reported instead of a finish.
struct FileError {
    const char* name;
    // Functions rather than strings: the table is built when the tests are registered, and the
    // paths and streams are then made only when the row runs.
    std::string (*input)();
    std::string (*output)();
    bool opened;   // the input was opened and its size published
    bool started;  // the walk began
    const char* text;
};

class FileErrors : public ::testing::TestWithParam<FileError> {};

// Ends with the timer item like any other job, so a host that waits for it is not left hanging by
// an error. The descriptor count shows that the file which did open was closed again.
TEST_P(FileErrors, AreReportedAndEndTheJob) {
    Editor editor;
    Settings s{GetParam().input(), GetParam().output()};
    const size_t descriptors = open_descriptors();
    const auto events = editor.run(s);
    EXPECT_EQ(open_descriptors(), descriptors);
    std::vector<Event> expected;
    // For the folder row this is whatever size stat gives for the directory: a folder can be
    // opened, and fails only at the first read.
    if (GetParam().opened) expected.push_back(variable("pelmark.pm_fsize", std::to_string(file_size(s.input))));
    if (GetParam().started) expected.insert(expected.end(), {report("Start process..."), item("pulldown_call")});
    // The error text takes the place of the finish text; the two items after it are the same as
    // for a finish.
    expected.insert(expected.end(), {report(GetParam().text), item("pulldown_call"), item("pulldown_timer_off")});
    EXPECT_EQ(events, expected);
}

// The output_folder_missing row has a good input, yet expects no size: creating the output comes
// before the input is opened. /dev/full accepts an open and fails each write as a full disk does,
// so both of its rows get as far as the walk.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrors,
    ::testing::Values(
        FileError{"missing_input", [] { return out_path("no_such_input.m2v"); }, [] { return out_path("e1.m2v"); },
                  false, false, "Unable to open file for reading."},
        FileError{"input_is_a_folder", [] { return streams::temp_dir(); }, [] { return out_path("e2.m2v"); }, true,
                  false, "Unable to read from file."},
        FileError{"output_folder_missing", streams::film_23976, [] { return out_path("none/e3.m2v"); }, false,
                  false, "Unable to open file for writing."},
        FileError{"disk_full", streams::film_23976, [] { return std::string("/dev/full"); }, true, true,
                  "Unable to write to file."},
        FileError{"disk_full_at_the_last_write", small_stream, [] { return std::string("/dev/full"); }, true, true,
                  "Unable to write to file."}),
    [](const auto& info) { return std::string(info.param.name); });

// The argument picks the group of variables: 0 publishes the size and the average, anything else
// the position, pictures and groups. A newly loaded library must answer both with zeros and not
// fail for want of a job.
TEST(EditorJob, StatisticsBeforeAnyJobAreZeros) {
    Editor editor;
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {1}),
              (std::vector<Event>{variable("pelmark.pm_pos", "0"), variable("pelmark.pm_frames", "0.000000"),
                                  variable("pelmark.pm_gops", "0")}));
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0}),
              (std::vector<Event>{variable("pelmark.pm_fsize", "0"), variable("pelmark.pm_avarage", "0.000000")}));
}

// Statistics after a job, against the file's size, ffprobe's picture count and the group headers.
struct Results {
    const char* name;
    std::string (*input)();
    const char* rate;
    int pulldown;
    double own_rate;  // the stream's rate, counted with when the rate given has no code
};

class JobResults : public ::testing::TestWithParam<Results> {};

TEST_P(JobResults, PublishSizeAverageAndCounts) {
    Editor editor;
    Settings s{GetParam().input(), out_path(std::string("results_") + GetParam().name + ".m2v"), GetParam().rate};
    s.pulldown = GetParam().pulldown;
    expect_finished(editor.run(s), s.input);
    const auto input = streams::read_file(s.input);
    const bool ends_with_end_code = input.size() >= 4 && input[input.size() - 4] == 0 &&
                                    input[input.size() - 3] == 0 && input[input.size() - 2] == 1 &&
                                    input.back() == 0xB7;
    // The walk reads every byte but an end code's value byte.
    const double bits = 8.0 * static_cast<double>(input.size() - (ends_with_end_code ? 1 : 0));
    const double frames = ffprobe_frames(s.input);
    const double rate = GetParam().own_rate ? GetParam().own_rate : std::stod(GetParam().rate);
    double average = 0;
    if (frames > 0)
        average = GetParam().pulldown ? static_cast<double>(bits / (frames * 0.0417083750417083766L))
                                      : bits / (frames / rate);
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0}),
              (std::vector<Event>{variable("pelmark.pm_fsize", std::to_string(input.size())),
                                  variable("pelmark.pm_avarage", six_decimals(average))}));
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {7}),
              (std::vector<Event>{variable("pelmark.pm_pos", std::to_string(input.size())),
                                  variable("pelmark.pm_frames", six_decimals(frames)),
                                  variable("pelmark.pm_gops", std::to_string(count_codes(input, 0xB8)))}));
    // Configuring the next job keeps the size and clears the average.
    editor.configure(s);
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0}),
              (std::vector<Event>{variable("pelmark.pm_fsize", std::to_string(input.size())),
                                  variable("pelmark.pm_avarage", "0.000000")}));
}

INSTANTIATE_TEST_SUITE_P(Streams, JobResults,
                         ::testing::Values(Results{"film", streams::film_23976, "23.976", 0, 0},
                                           Results{"film_pulldown", streams::film_23976, "23.976", 1, 0},
                                           Results{"interlaced", streams::interlaced_2997, "29.97", 0, 0},
                                           // MPEG-1 pictures count as pictures too.
                                           Results{"mpeg1", streams::mpeg1_25, "25", 0, 0},
                                           // A rate that is no number: the stream's own, as it is written.
                                           Results{"kept_rate", streams::interlaced_2997, "keep", 0, 29.97}),
                         [](const auto& info) { return std::string(info.param.name); });

// A missing input named another way than the output: only the created output can be opened, and it
// is not read back as the input.
TEST(EditorJob, AMissingInputThatIsTheOutputUnderAnotherNameIsRefused) {
    Editor editor;
    const std::string name = "missing_other_spelling.m2v";
    Settings s{out_path(name), streams::temp_dir() + "/./" + name};
    // The path must be free at the start; both names lead to it, so one unlink serves both.
    unlink(s.input.c_str());
    const auto events = editor.run(s);
    // The size is 0 because the file opened as the input is the empty output the job has just
    // created. A plain missing input ends with "Unable to open file for reading." and no size.
    const std::vector<Event> expected = {variable("pelmark.pm_fsize", "0"),
                                         report("Output file is the same as the input file."), item("pulldown_call"),
                                         item("pulldown_timer_off")};
    EXPECT_EQ(events, expected);
    EXPECT_NE(access(s.output.c_str(), F_OK), 0) << "the output created by the job was left behind";
}

// A file without a single start code holds no video: the job fails, though it read it to its end,
// and leaves no file of what it copied on the way.
TEST(EditorJob, AFileWithoutStartCodesFindsNoVideoAndLeavesNoFile) {
    Editor editor;
    Settings s{out_path("no_codes.bin"), out_path("no_codes.out")};
    unlink(s.output.c_str());
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    streams::write_file(s.input, bytes);
    const auto events = editor.run(s);
    const std::vector<Event> expected = {variable("pelmark.pm_fsize", "70000"),
                                         report("File is not an MPEG Video Stream"), item("pulldown_call"),
                                         item("pulldown_timer_off")};
    EXPECT_EQ(events, expected);
    EXPECT_NE(access(s.output.c_str(), F_OK), 0) << "the job left an output";
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0})[1], variable("pelmark.pm_avarage", "0.000000"));
}

// The host polls while the worker writes: every value read is one the job passed through.
TEST(EditorJob, ProgressPolledDuringTheJobOnlyGrows) {
    Editor editor;
    const auto one = streams::read_file(streams::interlaced_2997());
    std::vector<uint8_t> bytes;
    // Thirty copies make the job long enough for the host to poll it while it is at work.
    for (int i = 0; i < 30; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    Settings s{out_path("progress.m2v"), out_path("progress.out"), "29.97"};
    streams::write_file(s.input, bytes);
    const size_t from = hostemu::Host::instance().event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);
    uint64_t last_pos = 0;
    double last_frames = 0;
    long last_gops = 0;
    bool ended = false;
    while (!ended) {
        // A zero timeout only asks whether the job has ended. Asking before the poll, not after,
        // means the last round reads the values once the job is over, and the exact checks below
        // the loop rely on that.
        ended = hostemu::Host::instance().wait_for_item(timer_off, from, std::chrono::milliseconds(0));
        editor.plugin().call("GETPULLDOWNPOS", {1});
        const uint64_t pos = std::stoull(hostemu::Host::instance().variable("pelmark.pm_pos"));
        const double frames = std::stod(hostemu::Host::instance().variable("pelmark.pm_frames"));
        const long gops = std::stol(hostemu::Host::instance().variable("pelmark.pm_gops"));
        // The position moves by whole blocks of 32768 and at the end to the file's size, so it may
        // be 65536 but never 65537 unless the file ends there.
        EXPECT_TRUE(pos % 32768 == 0 || pos == bytes.size()) << pos;
        EXPECT_GE(pos, last_pos);
        EXPECT_GE(frames, last_frames);
        EXPECT_GE(gops, last_gops);
        last_pos = pos;
        last_frames = frames;
        last_gops = gops;
    }
    EXPECT_EQ(last_pos, bytes.size());
    // The copies are joined end to end, so the total is 30 times the pictures ffprobe finds in one
    // of them.
    EXPECT_EQ(last_frames, 30.0 * ffprobe_frames(streams::interlaced_2997()));
    EXPECT_EQ(static_cast<size_t>(last_gops), count_codes(bytes, 0xB8));
}

}  // namespace
