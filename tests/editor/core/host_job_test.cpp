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

#include "hostemu.h"
#include "mpeg_syntax.h"
#include "streams.h"

namespace hostemu {
// Must be in Event's namespace for gtest's argument-dependent lookup; failed event comparisons
// then read as "var name=value".
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == Event::Kind::item ? "item " : e.kind == Event::Kind::variable ? "var " : "reg ") << e.name
        << "=" << e.value;
}
}  // namespace hostemu

namespace {

using hostemu::Event;
using Kind = hostemu::Event::Kind;

// Waiting needs the full name, prefix included, while item() is given the part after the prefix.
const std::string timer_off = "pelmark.pulldown_timer_off";

// Shorthands for the expected event lists. report and item add their fixed names; variable takes
// its name as it is. An item carries no value, so its value is the empty string.
Event report(const std::string& text) { return {Kind::variable, "pelmark.report", text}; }
Event item(const std::string& name) { return {Kind::item, "pelmark." + name, ""}; }
Event variable(const std::string& name, const std::string& value) { return {Kind::variable, name, value}; }


// Everything a job is told, in two groups by the call that carries them: the first two lines go
// with SETPULLDOWN, the last with DOPULLDOWN. As it stands it describes a plain copy at 23.976.
struct Settings {
    std::string input, output, rate = "23.976";
    int remove = 0, field_order = 0, timecode = 0, progressive_sequence = 0, progressive_frame = 0;
    int drop = 0, aspect = 0, pulldown = 0;
};

// Loads the library anew for each test and holds it until destroyed or unloaded. The events it
// causes land in the process-wide Host, not here, which is why the methods work with event
// indices.
class Editor {
public:
    Editor() {
        std::string error;
        // PLUGIN_DIR is a string supplied by the build, naming the folder the library is loaded
        // from.
        plugin_ = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        // Thrown, since ASSERT macros cannot return out of a constructor.
        if (!plugin_) throw std::runtime_error(error);
    }
    hostemu::Plugin& plugin() { return *plugin_; }
    // Destroys the plugin while the Editor lives on, so a test can watch what unloading does to a
    // running job. No other method may be called after it.
    void unload() { plugin_.reset(); }

    void configure(const Settings& s) {
        // Arguments go by position: their order is the call's contract, not the order of the
        // fields in Settings.
        plugin_->call("SETPULLDOWN", {s.input, s.output, s.rate, s.remove, s.field_order, s.timecode,
                                      s.progressive_sequence, s.progressive_frame});
    }
    // Expected to answer 1 once the job is launched. If a job is already running the call blocks
    // until that one has ended, so tests of overlapping jobs make it from a second thread.
    int32_t start(const Settings& s) { return plugin_->call("DOPULLDOWN", {s.drop, s.aspect, s.pulldown}); }

    // Configures and runs a job to its "pulldown_timer_off"; the events it caused.
    std::vector<Event> run(const Settings& s) {
        // Taken before configure so that the result holds this job's events alone, and so that a
        // timer item left by an earlier job cannot satisfy the wait.
        const size_t from = hostemu::Host::instance().event_count();
        configure(s);
        EXPECT_EQ(start(s), 1);
        EXPECT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from, std::chrono::minutes(2)));
        // A cancelled job reports after its timer item, so this list may be cut short for it; the
        // cancel tests wait by other means.
        return hostemu::Host::instance().events_since(from);
    }

    // For calls that answer 0 and make their events before they return, such as GETPULLDOWNPOS;
    // nothing is waited for.
    std::vector<Event> call(const std::string& name, const std::vector<hostemu::Arg>& args) {
        const size_t from = hostemu::Host::instance().event_count();
        EXPECT_EQ(plugin_->call(name, args), 0);
        return hostemu::Host::instance().events_since(from);
    }

private:
    std::unique_ptr<hostemu::Plugin> plugin_;
};

std::string out_path(const std::string& name) { return streams::temp_dir() + "/" + name; }

// A path that stat cannot follow counts as 0 bytes, the same as an empty file.
uint64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}


// Descriptors the process holds: a job that ends, however it ends, leaves none open.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;  // the listing's own descriptor counts the same every time
}

// The six events of a job that walked its stream: size, start text, call item, finish text, call
// item, timer item. The order matters, as the host acts on each item after reading the variable
// set before it.
void expect_finished(const std::vector<Event>& events, const std::string& input) {
    // Returns from this helper alone if the count is off, before anything is indexed.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], variable("pelmark.pm_fsize", std::to_string(file_size(input))));
    EXPECT_EQ(events[1], report("Start process..."));
    EXPECT_EQ(events[2], item("pulldown_call"));
    EXPECT_EQ(events[3].name, "pelmark.report");
    // Minutes and seconds depend on the machine, so only the form of the text is fixed.
    EXPECT_TRUE(std::regex_match(events[3].value, std::regex("Process finished after  [0-9]+ min\\. [0-9]+ sec\\.")))
        << events[3].value;
    EXPECT_EQ(events[4], item("pulldown_call"));
    EXPECT_EQ(events[5], item("pulldown_timer_off"));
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

// Offsets of the bytes just after each 00 00 01 prefix.
std::vector<size_t> prefix_ends(const std::vector<uint8_t>& b) {
    std::vector<size_t> ends;
    // The index of the 1 is i, so the code's value byte is at i + 1: 00 00 01 B8 at offset 10
    // gives 13. The result is in stream order and may end with b.size() if the data stops on a
    // prefix.
    for (size_t i = 2; i < b.size(); ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0) ends.push_back(i + 1);
    return ends;
}

size_t count_codes(const std::vector<uint8_t>& b, uint8_t value) {
    size_t n = 0;
    for (size_t end : prefix_ends(b))
        if (end < b.size() && b[end] == value) ++n;
    return n;
}

// An independent count of decoded pictures, to hold the editor's own count against. It needs
// ffprobe on the path.
int ffprobe_frames(const std::string& path) {
    return std::stoi(streams::output_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                                        "-of csv=p=0 '" + path + "'"));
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

// The same_file rows reach one file by equal text, another spelling, a symbolic link and a hard
// link, so comparing the text of the paths would not be enough. The long_input path is "/" and 255
// letters, 256 characters in all, one above the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedAtStart,
    ::testing::Values(
        Refusal{"same_path", [](Settings& s) { s.output = s.input; }, same_file},
        Refusal{"other_spelling", [](Settings& s) { s.output = streams::temp_dir() + "/./" +
                                                                s.input.substr(s.input.rfind('/') + 1); },
                same_file},
        Refusal{"same_path_of_a_missing_input",
                [](Settings& s) {
                    // With no file on disk there is nothing to compare but the two names, and
                    // equal names must be enough for the refusal.
                    s.input = out_path("missing_input.m2v");
                    s.output = s.input;
                },
                same_file},
        Refusal{"symlink",
                [](Settings& s) {
                    // symlink fails when the name is taken, so a link left by an earlier run is
                    // removed first. The same goes for the hard link below.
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
        Refusal{"rate_30", [](Settings& s) { s.rate = "30"; }, "Unsupported frame rate: use 23.976, 25 or 29.97."},
        Refusal{"rate_24", [](Settings& s) { s.rate = "24"; }, "Unsupported frame rate: use 23.976, 25 or 29.97."},
        Refusal{"rate_text", [](Settings& s) { s.rate = "film"; },
                "Unsupported frame rate: use 23.976, 25 or 29.97."},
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

std::string small_stream() {
    // The first 20 KB of the film stream: one block, so the only write is the closing one.
    const std::string path = out_path("small.m2v");
    auto bytes = streams::read_file(streams::film_23976());
    // Cuts the stream at 20000 bytes, less than one 32768-byte block, wherever that falls; the
    // tests that use it need its length, not a clean end.
    bytes.resize(20000);
    streams::write_file(path, bytes);
    return path;
}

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
    bool mpeg1;
};

class JobResults : public ::testing::TestWithParam<Results> {};

TEST_P(JobResults, PublishSizeAverageAndCounts) {
    Editor editor;
    Settings s{GetParam().input(), out_path(std::string("results_") + GetParam().name + ".m2v"), GetParam().rate};
    s.pulldown = GetParam().pulldown;
    expect_finished(editor.run(s), s.input);
    const auto input = streams::read_file(s.input);
    // True when the file closes with 00 00 01 B7. The length is tested first, as size() - 4 would
    // wrap around on a shorter file.
    const bool ends_with_end_code = input.size() >= 4 && input[input.size() - 4] == 0 &&
                                    input[input.size() - 3] == 0 && input[input.size() - 2] == 1 &&
                                    input.back() == 0xB7;
    // The walk reads every byte but an end code's value byte.
    const double bits = 8.0 * static_cast<double>(input.size() - (ends_with_end_code ? 1 : 0));
    // Counted in the input, since that is what the job walked. With zero pictures the average
    // stays 0 and nothing is divided by zero.
    const double frames = GetParam().mpeg1 ? 0 : ffprobe_frames(s.input);
    double average = 0;
    // Bits over seconds: 80,000,000 bits in 2997 pictures at 29.97 last 100 s and give
    // 800000.000000. The L suffix keeps the pulldown quotient in long double until the final cast,
    // because the result is compared as text to six decimals.
    if (frames > 0)
        average = GetParam().pulldown ? static_cast<double>(bits / (frames * 0.0417083750417083766L))
                                      : bits / (frames / std::stod(GetParam().rate));
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0}),
              (std::vector<Event>{variable("pelmark.pm_fsize", std::to_string(input.size())),
                                  variable("pelmark.pm_avarage", six_decimals(average))}));
    // The position is the whole file, end code's value byte included, while the bits above leave
    // that byte out. Asking with 7 shows that any non-zero argument tested here acts like 1.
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

// The film runs twice, with and without pulldown, so both ways of working out the average are
// covered on the same bits and pictures.
INSTANTIATE_TEST_SUITE_P(Streams, JobResults,
                         ::testing::Values(Results{"film", streams::film_23976, "23.976", 0, false},
                                           Results{"film_pulldown", streams::film_23976, "23.976", 1, false},
                                           Results{"interlaced", streams::interlaced_2997, "29.97", 0, false},
                                           Results{"mpeg1_no_pictures_counted", streams::mpeg1_25, "25", 0, true}),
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

TEST(EditorJob, AFileWithoutStartCodesIsCopiedAndFinished) {
    Editor editor;
    Settings s{out_path("no_codes.bin"), out_path("no_codes.out")};
    // More than two blocks of 32768, 65536 bytes and 4464 over, so the copy crosses block
    // boundaries and ends on a partial one.
    std::vector<uint8_t> bytes(70000);
    // Neighbouring bytes differ by 7 modulo 256, so two zeros never stand together and no 00 00 01
    // can occur.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    streams::write_file(s.input, bytes);
    const auto events = editor.run(s);
    // Two events fewer than a normal finish: the start text and its call item belong to the walk,
    // and without a start code the walk never begins.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], variable("pelmark.pm_fsize", "70000"));
    // rfind with position 0 can only match at the front, so this asks whether the text starts with
    // the prefix and leaves the time open.
    EXPECT_EQ(events[1].value.rfind("Process finished after  ", 0), 0u) << events[1].value;
    EXPECT_EQ(streams::read_file(s.output), bytes);
    // Event 0 is the size and event 1 the average. No pictures were counted, so the average is 0.
    EXPECT_EQ(editor.call("GETPULLDOWNPOS", {0})[1], variable("pelmark.pm_avarage", "0.000000"));
}

// A named pipe as the input lets the test decide when the worker gets its bytes.
struct Fifo {
    std::string path;
    explicit Fifo(const std::string& name) : path(out_path(name)) {
        // Writing to a pipe whose reader has gone raises SIGPIPE, which would kill the test
        // process. Ignored, the write fails instead and write_all returns false.
        std::signal(SIGPIPE, SIG_IGN);
        // mkfifo fails on a name that exists, such as a pipe left by an earlier run.
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    // Blocks until the worker has opened the pipe for reading.
    int open_writer() const { return ::open(path.c_str(), O_WRONLY); }
};

// False once the reader has closed its end, which the tests use to learn that the worker is gone.
// The caller keeps the descriptor and closes it.
bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write to a pipe may take only part of the data, so the loop carries on from where it
        // stopped.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

TEST(EditorUnload, WhileAJobRunsTheWorkerStopsWithoutAFinish) {
    Fifo fifo("unload.fifo");
    // On the heap so that the test decides when the library goes, before the writer thread is
    // joined.
    auto editor = std::make_unique<Editor>();
    Settings s{fifo.path, out_path("unload.m2v")};
    const size_t from = hostemu::Host::instance().event_count();
    editor->configure(s);
    ASSERT_EQ(editor->start(s), 1);
    const int fd = fifo.open_writer();
    ASSERT_GE(fd, 0);
    // The headers up to the first picture, then zeros without end: the walk needs block after block.
    const auto film = streams::read_file(streams::film_23976());
    size_t first_picture = 0;
    for (size_t end : prefix_ends(film))
        if (film[end] == 0x00) {
            // end is just past the three-byte prefix, so end - 3 is where the picture's start code
            // begins and the picture itself is left out.
            first_picture = end - 3;
            break;
        }
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(film.begin(), film.begin() + static_cast<long>(first_picture))));
    // The zeros hold no 1, so no further start code turns up and the job cannot finish by itself.
    // The thread ends when the worker closes its end and write_all fails; it owns the descriptor
    // from here on.
    std::thread writer([fd] {
        const std::vector<uint8_t> zeros(4096, 0);
        while (write_all(fd, zeros)) {
        }
        ::close(fd);
    });
    // The walk has begun by this item. Unloading earlier could meet a worker that had not yet
    // reported its start.
    ASSERT_TRUE(hostemu::Host::instance().wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));
    editor->unload();  // returns once the worker has ended
    writer.join();     // the worker closed the pipe
    // A pipe has no size, hence the 0. The stop is reported like an error, text first and timer
    // item last, and not in the order of a cancel.
    const std::vector<Event> expected = {variable("pelmark.pm_fsize", "0"), report("Start process..."),
                                         item("pulldown_call"), report("Process stopped: the library was unloaded."),
                                         item("pulldown_call"), item("pulldown_timer_off")};
    EXPECT_EQ(hostemu::Host::instance().events_since(from), expected);
}

TEST(EditorJob, StartingWhileAWorkerRunsWaitsForItsEnd) {
    Fifo fifo("wait.fifo");
    Editor editor;
    Settings s{fifo.path, out_path("wait.m2v")};
    // Fits in one block and is written in full for each job, so both jobs read the same short
    // stream.
    const auto input = streams::read_file(small_stream());
    const size_t from = hostemu::Host::instance().event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);  // the worker waits for the pipe's writer
    // Written by the second thread and read by this one, hence atomic. It records how far the
    // events had come when the second start returned.
    std::atomic<size_t> events_when_returned{0};
    std::thread second([&] {
        EXPECT_EQ(editor.start(s), 1);
        events_when_returned = hostemu::Host::instance().event_count();
    });
    // The same pipe serves both jobs: each round is one writer, opened, filled and closed, and the
    // close is the end of file that lets the job finish.
    for (int job = 0; job < 2; ++job) {
        const int fd = fifo.open_writer();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_all(fd, input));
        ::close(fd);
        if (job == 0) {
            // Without this wait the second open could succeed against the first worker's still
            // open end, and its bytes would go to the wrong job.
            ASSERT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from, std::chrono::minutes(1)));
        }
    }
    second.join();
    const auto events = hostemu::Host::instance().events_since(from);
    // An index relative to from, of the first job's timer item.
    size_t first_end = 0;
    while (first_end < events.size() && events[first_end] != item("pulldown_timer_off")) ++first_end;
    ASSERT_LT(first_end, events.size());
    // With from at 10 and the item at 5, the event has index 15, so a start that waited sees a
    // count of at least 16. A lower count means it returned while the first job was running.
    EXPECT_GT(events_when_returned.load(), from + first_end);
    // Starts one past the first job's timer item, so that only the second job's can end the wait.
    ASSERT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from + first_end + 1, std::chrono::minutes(1)));
}

// Header fields of an output, read at their byte positions in the standard's layout.
struct Fields {
    std::vector<int> aspect;           // aspect_ratio_information of each sequence header
    std::vector<int> drop_frame;       // drop_frame_flag of each group of pictures header
    std::vector<int> top_field_first;  // of each picture coding extension
    std::vector<int> repeat_first_field;
    std::vector<int> progressive_frame;
    std::vector<int> progressive_sequence;  // of each sequence extension
};

Fields read_fields(const std::vector<uint8_t>& b) {
    Fields f;
    for (const mpeg::Header& h : mpeg::read_headers(b)) {
        // break and not continue: nothing after a cut header is read, so the columns from one
        // extension stay equally long.
        if (h.offset + 9 > b.size()) break;  // a header cut within 6 bytes of its value is not read
        switch (h.kind) {
            case mpeg::Kind::sequence_header:
                f.aspect.push_back(static_cast<int>(h["aspect_ratio_information"]));
                break;
            case mpeg::Kind::group_of_pictures_header:
                // The drop flag is a part of the group header's time code, which has to be split
                // to get at it.
                f.drop_frame.push_back(static_cast<int>(mpeg::split_time_code(h["time_code"]).drop_frame_flag));
                break;
            case mpeg::Kind::sequence_extension:
                f.progressive_sequence.push_back(static_cast<int>(h["progressive_sequence"]));
                break;
            case mpeg::Kind::picture_coding_extension:
                f.top_field_first.push_back(static_cast<int>(h["top_field_first"]));
                f.repeat_first_field.push_back(static_cast<int>(h["repeat_first_field"]));
                f.progressive_frame.push_back(static_cast<int>(h["progressive_frame"]));
                break;
            default:
                break;
        }
    }
    return f;
}

// Builds the column to expect when a field is forced: all(4, 0) is {0, 0, 0, 0}. Its length comes
// from the input, so a missing or extra header fails too.
std::vector<int> all(size_t n, int v) { return std::vector<int>(n, v); }

// What each argument of SETPULLDOWN and DOPULLDOWN does to the output, or leaves alone.
struct ArgumentCase {
    const char* name;
    void (*set)(Settings&);
    void (*check)(const Fields& in, const Fields& out);
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ReachTheHeadersAsTheirRangesSay) {
    Editor editor;
    Settings s{streams::interlaced_2997(), out_path(std::string("args_") + GetParam().name + ".m2v"), "29.97"};
    // Comes before set, so that a row has the last word on each setting.
    s.timecode = 1;
    GetParam().set(s);
    expect_finished(editor.run(s), s.input);
    const Fields in = read_fields(streams::read_file(s.input));
    const Fields out = read_fields(streams::read_file(s.output));
    // Guards the comparisons: with no headers found, empty columns would match each other and the
    // row would prove nothing.
    ASSERT_FALSE(in.top_field_first.empty());
    ASSERT_FALSE(in.drop_frame.empty());
    GetParam().check(in, out);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, Arguments,
    ::testing::Values(
        ArgumentCase{"drop_1_leaves_the_flag", [](Settings& s) { s.drop = 1; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.drop_frame, all(in.drop_frame.size(), 0)); }},
        ArgumentCase{"drop_2_sets_it", [](Settings& s) { s.drop = 2; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.drop_frame, all(in.drop_frame.size(), 1)); }},
        ArgumentCase{"aspect_0_leaves_it", [](Settings& s) { s.aspect = 0; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, in.aspect); }},
        ArgumentCase{"aspect_minus_1_leaves_it", [](Settings& s) { s.aspect = -1; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, in.aspect); }},
        ArgumentCase{"aspect_3", [](Settings& s) { s.aspect = 3; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, all(in.aspect.size(), 3)); }},
        ArgumentCase{"pulldown_2_is_no_pulldown", [](Settings& s) { s.pulldown = 2; },
                     [](const Fields& in, const Fields& out) {
                         // Values other than 1 are not taken as "on", so the repeats stay as they
                         // were.
                         EXPECT_EQ(out.repeat_first_field, in.repeat_first_field);
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }},
        ArgumentCase{"pulldown_1_repeats_every_other_picture", [](Settings& s) { s.pulldown = 1; },
                     [](const Fields& in, const Fields& out) {
                         const int n = static_cast<int>(in.repeat_first_field.size());
                         // Half of the pictures, rounded down: 7 pictures give 3 repeats.
                         EXPECT_EQ(std::count(out.repeat_first_field.begin(), out.repeat_first_field.end(), 1), n / 2);
                         // Checks which pictures repeat against the other flag: a picture shown
                         // for three fields has to be marked as a progressive frame.
                         EXPECT_EQ(out.repeat_first_field, out.progressive_frame);
                     }},
        ArgumentCase{"field_order_3_leaves_it", [](Settings& s) { s.field_order = 3; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.top_field_first, in.top_field_first); }},
        ArgumentCase{"field_order_2_bottom_first", [](Settings& s) { s.field_order = 2; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.top_field_first, all(in.top_field_first.size(), 0));
                         // The neighbouring flag must come through when just the field order is
                         // rewritten.
                         EXPECT_EQ(out.progressive_frame, in.progressive_frame);
                     }},
        ArgumentCase{"progressive_sequence_0_leaves_it", [](Settings& s) { s.progressive_sequence = 0; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_sequence, in.progressive_sequence);
                     }},
        ArgumentCase{"progressive_sequence_1_sets_it", [](Settings& s) { s.progressive_sequence = 1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_sequence, all(in.progressive_sequence.size(), 1));
                     }},
        ArgumentCase{"progressive_frame_minus_1_leaves_it", [](Settings& s) { s.progressive_frame = -1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_frame, in.progressive_frame);
                     }},
        ArgumentCase{"progressive_frame_1_sets_it", [](Settings& s) { s.progressive_frame = 1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_frame, all(in.progressive_frame.size(), 1));
                         // Setting progressive_frame is not allowed to reorder the fields.
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }},
        ArgumentCase{"remove_1_clears_repeats", [](Settings& s) { s.remove = 1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.repeat_first_field, all(in.repeat_first_field.size(), 0));
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of many groups, each with its sequence header, in copies of the interlaced stream.
std::vector<uint8_t> many_groups(int copies) {
    // Each copy brings its own sequence header, where the running job polls for a cancel, and its
    // own groups, so the header columns grow with the number of copies.
    const auto one = streams::read_file(streams::interlaced_2997());
    std::vector<uint8_t> bytes;
    for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
}

// Feeds a pipe in steps of 4 KB; how many bytes went in before the reader closed its end.
size_t feed_in_steps(int fd, const std::vector<uint8_t>& bytes, size_t from) {
    // Starts at from, so the result includes what was fed earlier and equals bytes.size() when the
    // whole stream went in.
    size_t fed = from;
    while (fed < bytes.size()) {
        const size_t n = std::min<size_t>(4096, bytes.size() - fed);
        if (!write_all(fd, std::vector<uint8_t>(bytes.begin() + static_cast<long>(fed),
                                                bytes.begin() + static_cast<long>(fed + n))))
            break;
        // Reached only after a complete step; a step that broke off is not counted, even if part
        // of it got through.
        fed += n;
    }
    return fed;
}

// Waits until the worker has read a pipe up to position and waits in its next read: the position
// is reached and the pictures counted stay still. The cancel poll at sequence headers can then only
// come after the next bytes are fed.
bool wait_until_blocked(Editor& editor, uint64_t position) {
    auto& host = hostemu::Host::instance();
    // No picture count is negative, so the first poll can never match and at least two polls are
    // needed.
    double last_frames = -1;
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < give_up;) {
        // The call publishes the values as host variables, which are then read back as text.
        editor.plugin().call("GETPULLDOWNPOS", {1});
        const uint64_t pos = std::stoull(host.variable("pelmark.pm_pos"));
        const double frames = std::stod(host.variable("pelmark.pm_frames"));
        // The position alone is not enough, because the worker may still be walking the block it
        // has just read. The picture count must also be the same in two polls, 250 ms apart.
        if (pos == position && frames == last_frames) return true;
        // Away from the position the memory is wiped, so that both matching polls have to be made
        // at it.
        last_frames = pos == position ? frames : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

// The job's own events, without the progress that the test's polling published.
std::vector<Event> job_events_since(size_t from) {
    // Polling adds three variables per call in between the job's events; without them the list can
    // be compared with a fixed one.
    std::vector<Event> out;
    for (const auto& e : hostemu::Host::instance().events_since(from))
        if (e.name != "pelmark.pm_pos" && e.name != "pelmark.pm_frames" && e.name != "pelmark.pm_gops")
            out.push_back(e);
    return out;
}

// The time a second DOPULLDOWN takes to reach its wait for the running worker.
constexpr auto reach_the_wait = std::chrono::milliseconds(300);

// A start made while a job runs waits before it touches the job record: the running job keeps its
// settings to its end, and the next job runs with the new arguments.
TEST(EditorJob, AStartWhileAWorkerRunsLeavesItsSettingsAlone) {
    Fifo fifo("settings.fifo");
    Editor editor;
    const auto input = many_groups(4);
    Settings s{fifo.path, out_path("settings.m2v"), "29.97"};
    s.timecode = 1;
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);
    int fd = fifo.open_writer();
    ASSERT_GE(fd, 0);
    // The first half gets the job under way; the second holds further sequence and group headers,
    // in which a leaked setting would show.
    const size_t half = input.size() / 2;
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(input.begin(), input.begin() + static_cast<long>(half))));
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."

    // Only arguments of DOPULLDOWN differ, so the second job needs no new configure and uses the
    // paths and rate already set.
    Settings changed = s;
    changed.drop = 2;
    changed.aspect = 3;
    std::thread second([&] { EXPECT_EQ(editor.start(changed), 1); });
    // Nothing signals that the second start has reached its wait, so it is simply given time. The
    // rest of the input is held back until then, so the first job cannot end too soon.
    std::this_thread::sleep_for(reach_the_wait);
    EXPECT_EQ(feed_in_steps(fd, input, half), input.size());
    ::close(fd);
    ASSERT_TRUE(host.wait_for_item(timer_off, from, std::chrono::minutes(1)));
    const Fields in = read_fields(input);
    const Fields first = read_fields(streams::read_file(s.output));
    EXPECT_EQ(first.aspect, in.aspect);
    // The first job ran with timecode 1 and drop 0, which writes the flag as 0; a 1 here would be
    // the second start's drop of 2.
    EXPECT_EQ(first.drop_frame, all(in.drop_frame.size(), 0));

    // The second job waits for its input; it was started with the new arguments.
    const size_t second_from = host.event_count();
    // The first worker has ended, so this open waits for the second one's. Until it returns the
    // second job has no input and cannot have sent its timer item, which makes second_from a valid
    // start for the wait.
    fd = fifo.open_writer();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, input));
    ::close(fd);
    second.join();
    ASSERT_TRUE(host.wait_for_item(timer_off, second_from, std::chrono::minutes(1)));
    const Fields next = read_fields(streams::read_file(s.output));
    // Both changed values must appear in each header, so the waiting start kept its own arguments
    // and did not take the first job's.
    EXPECT_EQ(next.aspect, all(in.aspect.size(), 3));
    EXPECT_EQ(next.drop_frame, all(in.drop_frame.size(), 1));
}

// A cancel made just before a start reaches the running job even while it waits in a read of its
// pipe: the job ends without another byte. The start waited for that end; its own job does not see
// the request.
TEST(EditorJob, ACancelJustBeforeAStartEndsTheRunningJobEarly) {
    Fifo fifo("cancel_wait.fifo");
    Editor editor;
    const auto input = many_groups(30);
    Settings s{fifo.path, out_path("cancel_wait.m2v"), "29.97"};
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);
    int fd = fifo.open_writer();
    ASSERT_GE(fd, 0);
    // Two whole blocks, 65536 bytes, so the worker takes them all and its position can settle at
    // exactly this value while it waits for a third. The descriptor stays open: closing it would
    // be an end of file and the job would finish.
    const size_t first_part = 2 * 32768;
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(input.begin(), input.begin() + first_part)));
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."
    // A cancel seen at a poll before the worker waits for more input would prove nothing here.
    ASSERT_TRUE(wait_until_blocked(editor, first_part));

    // The worker now sits in a read that no data will end, so the request itself has to wake it.
    editor.plugin().call("CANCELPULLDOWN");
    std::atomic<size_t> events_when_returned{0};
    std::thread second([&] {
        EXPECT_EQ(editor.start(s), 1);
        events_when_returned = host.event_count();
    });
    ASSERT_TRUE(host.wait_for_item(timer_off, from, std::chrono::minutes(1)));
    // Six events of the cancelled job, in the cancel order with the timer item before the text,
    // and then the size published by the second job. No finish text may appear among them.
    const std::vector<Event> cancelled = {variable("pelmark.pm_fsize", "0"), report("Start process..."),
                                          item("pulldown_call"), item("pulldown_timer_off"),
                                          report("Process canceled by user..."), item("pulldown_call"),
                                          variable("pelmark.pm_fsize", "0")};
    // The cancel text follows the timer item; the second job has opened the pipe once it has
    // published its size.
    auto events = job_events_since(from);
    // Polls for a minute at most. A shorter list is caught by the assertion after the loop.
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         events.size() < cancelled.size() && std::chrono::steady_clock::now() < give_up;
         events = job_events_since(from))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(events.size(), cancelled.size());
    // Only the first seven are compared, as the second job may go on to add more.
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + static_cast<long>(cancelled.size())), cancelled);

    // The second job reads the rest of the pipe's life: a whole stream, to its finish.
    const size_t second_from = host.event_count();
    // The writer was never closed, so the second job opened the same pipe at once. The first had
    // read all that was fed, so this stream is the first thing the second one sees.
    EXPECT_TRUE(write_all(fd, streams::read_file(streams::interlaced_2997())));
    ::close(fd);
    second.join();
    EXPECT_GT(events_when_returned.load(), from + 3) << "the start did not wait for the running job";
    ASSERT_TRUE(host.wait_for_item(timer_off, second_from, std::chrono::minutes(1)));
    // The events may begin partway into the second job, so they are judged from the end.
    events = host.events_since(second_from);
    ASSERT_GE(events.size(), 4u);
    // A finished job ends with the text, the call item and the timer item, which puts the text
    // third from last. A cancel carried over to this job would leave another text there.
    EXPECT_EQ(events[events.size() - 3].value.rfind("Process finished after  ", 0), 0u) << events[events.size() - 3].value;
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
