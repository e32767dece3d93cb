// plughost as a tool: the checks that refuse a wrong job before it starts (touching no file), the
// messages that name a file and the system's reason, --json, the function listing and --version.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "mpeg_syntax.h"
#include "support.h"

namespace e2e {
namespace {

// What one plughost run leaves to check. The tests expect status 0 for a job done, 1 for one that
// failed once it went ahead, and 2 for one refused or wrongly worded.
struct Ran {
    int status;
    std::string out;
};

// plughost with the words given, in folder; standard error too unless only_stdout.
Ran plughost(const std::string& folder, const std::vector<std::string>& words, bool only_stdout = false) {
    // The change of folder happens in the command's own shell, so the test process stays where it
    // is and relative names such as out.m2v land in folder. With && the tool does not run at all
    // if the folder cannot be entered.
    std::string command = "cd " + quote(folder) + " && " + quote(PLUGHOST);
    for (const auto& w : words) command += " " + quote(w);
    Ran r{};
    // Standard input is /dev/null, so a read ends at once instead of waiting on a terminal.
    // Callers that parse JSON drop standard error, because a message mixed into the text would
    // stop it from parsing.
    r.out = run(command + (only_stdout ? " 2>/dev/null" : " 2>&1") + " < /dev/null", &r.status);
    return r;
}

// An existing folder is accepted and not emptied, so tests that check for a missing file need a
// folder name of their own.
std::string folder_for(const std::string& name) {
    std::string f = temp_dir() + "/tool-" + name;
    std::filesystem::create_directories(f);
    return f;
}

// One value out of a JSON document, through Python's own parser: python_expression reads d.
std::string json_value(const std::string& document, const std::string& python_expression) {
    // Each call overwrites the same file, which is finished with by the time the value is
    // returned. An expression with a comma prints its values with a space between, so
    // "d['outcome'], d['exit_status']" gives "finished 0".
    std::string file = temp_dir() + "/document.json";
    write_file(file, Bytes(document.begin(), document.end()));
    int status = 0;
    std::string v = run("python3 -c " + quote("import json,sys; d=json.load(open(sys.argv[1])); print(" +
                                              python_expression + ")") +
                            " " + quote(file),
                        &status);
    // A missing key or a Python error ends here too. The text returned matches no expected value,
    // so the comparison fails and shows the whole document.
    if (status != 0) return "(not JSON: " + document + ")";
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// Inputs that are not elementary streams, made once: a WAV file, a program stream, a text, nothing;
// and the editor's own soft 3:2 output of p23.m2v.
std::string other_input(const std::string& name) {
    // The lambda runs on the first call only; later calls just join the name to the folder. One
    // request therefore builds the whole set, and a new input has to be added inside the lambda.
    static const std::string folder = [] {
        std::string f = folder_for("inputs");
        run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 " + quote(f + "/tone.wav"));
        run("ffmpeg -v error -y -i " + quote(stream_path("p23.m2v")) + " -c copy -f vob " + quote(f + "/program.mpg"));
        std::string text = "# notes\nThis is not a video stream.\n";
        write_file(f + "/notes.txt", Bytes(text.begin(), text.end()));
        write_file(f + "/empty.m2v", {});
        // The job runs inside the folder because its output is a relative name. It uses the same
        // options as film_job, so giving that job its own output again must be refused for
        // repeats_fields.
        run("cd " + quote(f) + " && " + quote(PLUGHOST) + " pulldown " + quote(stream_path("p23.m2v")) +
            " soft_own.m2v --pulldown --frame-rate 29.97 --progressive-sequence clear > /dev/null 2>&1");
        // Every picture of p23.m2v flagged a top field picture: field pictures repeat no field.
        Bytes fields = stream("p23.m2v");
        // The position is a bit count from the header's offset: bit / 8 picks the byte and bit % 8
        // the place in it. A position of 54 would give byte 6 and shift 0, the two lowest bits.
        const size_t bit = mpeg::field_position(mpeg::Kind::picture_coding_extension, "picture_structure");
        for (const mpeg::Header& h : mpeg::read_headers(fields))
            if (h.kind == mpeg::Kind::picture_coding_extension) {
                uint8_t& byte = fields[h.offset + bit / 8];
                const int shift = static_cast<int>(6 - bit % 8);  // two bits, inside one byte
                // Clears both bits before setting the value 1, MPEG-2's code for a top field; a
                // frame picture has 3, so setting bits alone would change nothing. The size stays
                // the same, so the offsets of later headers still hold.
                byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (1 << shift));
            }
        write_file(f + "/fields.m2v", fields);
        return f;
    }();
    return folder + "/" + name;
}

// A test stream wins over a made input of the same name. The dot test keeps an empty name from
// matching the stream folder itself, which exists; such names go to other_input.
std::string input_path(const std::string& name) {
    return name.find('.') != std::string::npos && std::filesystem::exists(stream_path(name)) ? stream_path(name)
                                                                                              : other_input(name);
}

// One row of the table. The reasons must match completely and in order, while says is only
// searched for in the printed text, so it can be any telling part of the message.
struct Refused {
    const char* name;
    const char* input;  // a test stream or one of other_input's files
    std::vector<std::string> options;
    std::vector<std::string> reasons;  // every refusal expected, in order
    const char* says;                  // part of the message
};
// GoogleTest finds this by the type's namespace and prints the row's name in place of a dump of
// its bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

// Has to stay above refused_cases: both are filled at start-up in the order they are written, and
// the rows copy this list.
const std::vector<std::string> film_job = {"--pulldown", "--frame-rate", "29.97", "--progressive-sequence", "clear"};
// Takes the first list by value, so film_job is never changed by the rows and tests that extend
// it.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Refused refused_cases[] = {
    {"MpegOnePulldown", "mpeg1.m1v", film_job, {"mpeg1_pulldown"}, "is MPEG-1 video: its pictures have no flags"},
    // 352x288 is 625 lines: 4:3 there is MPEG-1's pixel shape 8, which the editor does not write.
    {"MpegOneAspect", "mpeg1.m1v", {"--aspect", "4:3"}, {"mpeg1_aspect"}, "is code 8, which the editor does not"},
    {"MpegOneRatioWithoutShape", "mpeg1.m1v", {"--aspect", "2.21:1"}, {"mpeg1_aspect"}, "no MPEG-1 pixel shape"},
    {"InterlacedTopFirst", "i29_tff.m2v", film_job, {"target_rate", "interlaced"}, "has interlaced pictures"},
    {"InterlacedBottomFirst", "i29_bff.m2v", film_job, {"target_rate", "interlaced"}, "progressive_frame = 0"},
    {"InterlacedMainJob", "i29_tff.m2v", {"--pulldown"}, {"not_film_rate", "interlaced"}, "runs at 29.97 already"},
    // The main job is 3:2 of film; another rate is told the --frame-rate choices it has.
    {"Pal25", "p25_169.m2v", {"--pulldown"}, {"not_film_rate"},
     "runs at 25 pictures per second, not 23.976: the main job is 3:2 pull-down of film to 29.97"},
    {"Pal25Choices", "p25_169.m2v", {"--pulldown"}, {"not_film_rate"}, "give --frame-rate 29.97, 30, 50, 59.94 or 60"},
    // Soft 3:2 streams run at 29.97 because of their repeats; the repeats are what is named.
    {"AlreadySoftMpeg2enc", "soft32.m2v", film_job, {"repeats_fields"}, "already repeats fields"},
    {"AlreadySoftOwnOutput", "soft_own.m2v", film_job, {"repeats_fields"}, "repeat_first_field = 1"},
    {"AtTheRateAlready", "p29.m2v", {"--pulldown", "--frame-rate", "29.97"}, {"target_rate"},
     "runs at 29.97 already: pull-down to --frame-rate 29.97 has nothing to add"},
    {"SlowerRate", "p25_169.m2v", {"--pulldown", "--frame-rate", "24"}, {"target_rate"},
     "no pull-down cadence leads from 25 to --frame-rate 24"},
    // Five fields a frame: only whole frames repeat so, in a progressive sequence.
    {"FieldsTo5994", "p23.m2v", {"--pulldown", "--frame-rate", "59.94", "--progressive-sequence", "clear"},
     {"target_rate"}, "leave out --progressive-sequence clear"},
    {"ProgressiveSequenceSet", "p23.m2v", {"--pulldown", "--frame-rate", "29.97", "--progressive-sequence", "set"},
     {"progressive_sequence"}, "(--progressive-sequence set)"},
    // Output that would break MPEG-2's rules.
    {"TopFirstInProgressiveSequence", "p23.m2v", {"--field-order", "top"}, {"top_first_progressive"},
     "top_field_first = 1 with repeat_first_field = 0 in a progressive sequence"},
    {"RemovalLeavingTopFirst", "soft_own.m2v", {"--remove-pulldown", "--progressive-sequence", "set", "--field-order", "keep"},
     {"top_first_progressive"}, "give --field-order bottom, or --progressive-sequence clear"},
    {"RepeatOnInterlaced", "p23.m2v", {"--pulldown", "--progressive-frame", "clear"}, {"repeat_interlaced"},
     "repeat a field of interlaced pictures"},
    {"FieldPictures", "fields.m2v", {"--pulldown"}, {"field_pictures"}, "so the 3:2 cadence would break"},
    {"InterlacedInProgressiveSequence", "p25_169.m2v", {"--progressive-frame", "clear"},
     {"interlaced_in_progressive_sequence"}, "give --progressive-sequence clear as well"},
    {"ProgressiveOnInterlacedCoding", "i29_tff.m2v", {"--progressive-frame", "set"}, {"progressive_not_frame_coded"},
     "frame_pred_frame_dct = 0"},
    {"BothPulldowns", "p23.m2v", with(film_job, {"--remove-pulldown"}), {"both_pulldown"}, "ask for opposite things"},
    {"Text", "notes.txt", {}, {"no_video_sequence"}, "looks like a text file"},
    {"Wav", "tone.wav", {}, {"no_video_sequence"}, "looks like a WAV file (audio)"},
    // A container is edited in place, but only when an edit is asked for (no option at all is the main job).
    {"ProgramStream", "program.mpg", {"--stream", "0"}, {"container_nothing_asked"}, "no edit was asked for"},
    {"Empty", "empty.m2v", {"--frame-rate", "29.97"}, {"no_video_sequence"}, "looks like an empty file"},
};

class RefusedTest : public ::testing::TestWithParam<Refused> {};

// Exit status 2, the problem and its fix named, the existing output keeps its bytes and a missing
// one is not made; --json lists every reason.
TEST_P(RefusedTest, BeforeTheJobTouchingNoFile) {
    const Refused& c = GetParam();
    std::string folder = folder_for(std::string("refused-") + c.name);
    // Known content in the output's place shows if a refused job truncates or rewrites the file,
    // which an existence check would miss.
    const std::string kept = "an earlier result";
    write_file(folder + "/out.m2v", Bytes(kept.begin(), kept.end()));

    Ran r = plughost(folder, with({"pulldown", input_path(c.input), "out.m2v"}, c.options));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  fix: "), std::string::npos) << r.out;
    // This is the first report of a job that runs, so its absence shows that the refusal came
    // before the editor began.
    EXPECT_EQ(r.out.find("Start process..."), std::string::npos) << r.out;
    Bytes after = read_file(folder + "/out.m2v");
    EXPECT_EQ(std::string(after.begin(), after.end()), kept);

    // The second run names an output that does not exist yet, to show that a refusal creates
    // nothing either.
    Ran j = plughost(folder, with({"pulldown", input_path(c.input), "new.m2v", "--json"}, c.options), true);
    EXPECT_EQ(j.status, 2) << j.out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.m2v"));
    EXPECT_EQ(json_value(j.out, "d['outcome']"), "refused");
    // Joined with single spaces just as the Python expression joins them, for example
    // "not_film_rate interlaced". An extra, missing or reordered reason therefore fails the
    // comparison.
    std::string reasons;
    for (const auto& reason : c.reasons) reasons += (reasons.empty() ? "" : " ") + reason;
    EXPECT_EQ(json_value(j.out, "' '.join(x['reason'] for x in d['refusals'])"), reasons);
}

// Names each case after its row instead of its index, as in
// Tool/RefusedTest.BeforeTheJobTouchingNoFile/Wav.
INSTANTIATE_TEST_SUITE_P(Tool, RefusedTest, ::testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// --force hands the job to the editor as asked.
TEST(ForcedTest, TheEditorGetsTheJob) {
    std::string folder = folder_for("forced");
    // The MpegOneAspect row refuses this same request with status 2. Forced, it runs to the end,
    // and since header fields are overwritten in place the output is as long as the input.
    Ran timecodes = plughost(folder, {"pulldown", stream_path("mpeg1.m1v"), "a.m2v", "--aspect", "4:3", "--force"});
    EXPECT_EQ(timecodes.status, 0) << timecodes.out;
    EXPECT_EQ(read_file(folder + "/a.m2v").size(), file_size(stream_path("mpeg1.m1v")));
    Ran both = plughost(folder, with({"pulldown", stream_path("p23.m2v"), "b.m2v", "--remove-pulldown", "--force"},
                                     film_job));
    // Status 1 and the editor's own sentence show that the editor turned the job down, not the
    // check before it.
    EXPECT_EQ(both.status, 1) << both.out;
    EXPECT_NE(both.out.find("You can't use pulldown and remove pulldown at the same time.\n"), std::string::npos)
        << both.out;
    Ran wav = plughost(folder, {"pulldown", other_input("tone.wav"), "c.m2v", "--force"});
    EXPECT_NE(wav.out.find("going ahead as --force asks"), std::string::npos) << wav.out;
}

// The editor's own text, then the file and the system's reason, then what the output holds.
TEST(MessagesTest, FileAndReasonBesideTheEditorsText) {
    std::string folder = folder_for("messages");
    // A missing input is not among the refusals: the job goes ahead and fails when the editor
    // opens the file, hence status 1 and not 2.
    Ran missing = plughost(folder, {"pulldown", "typo.m2v", "out.m2v"});
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("Unable to open file for reading.\n"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("cannot read 'typo.m2v': No such file or directory\n"), std::string::npos)
        << missing.out;

    // The input is a good stream, so the missing output folder is the only thing that can fail.
    Ran folderless = plughost(folder, {"pulldown", stream_path("p23.m2v"), "nowhere/out.m2v"});
    EXPECT_EQ(folderless.status, 1) << folderless.out;
    EXPECT_NE(folderless.out.find("Unable to open file for writing.\n"), std::string::npos) << folderless.out;
    EXPECT_NE(folderless.out.find("cannot write 'nowhere/out.m2v': No such file or directory\n"), std::string::npos)
        << folderless.out;
    EXPECT_NE(folderless.out.find("nowhere/out.m2v was not written\n"), std::string::npos) << folderless.out;

    Ran info = plughost(folder, {"info", "typo.mkv"});
    EXPECT_EQ(info.status, 1) << info.out;
    EXPECT_NE(info.out.find("cannot read 'typo.mkv': No such file or directory\n"), std::string::npos) << info.out;
}

TEST(JsonTest, PulldownAndInfo) {
    std::string folder = folder_for("json");
    Ran job = plughost(folder, with({"pulldown", stream_path("p23.m2v"), "out.m2v", "--json", "--timecodes"},
                                    film_job),
                       true);
    // Stops the test here on failure, since the checks below read values that only a finished job
    // reports.
    ASSERT_EQ(job.status, 0) << job.out;
    EXPECT_EQ(json_value(job.out, "d['outcome'], d['exit_status']"), "finished 0");
    // Variables are compared as text, so the six decimals are part of what is expected.
    EXPECT_EQ(json_value(job.out, "d['variables']['pelmark.pm_frames']"), "48.000000");
    EXPECT_EQ(json_value(job.out, "d['variables']['pelmark.pm_fsize']"),
              std::to_string(file_size(stream_path("p23.m2v"))));
    EXPECT_EQ(json_value(job.out, "d['reports'][0]"), "Start process...");
    // The elapsed time differs from run to run, so only the start of the last report is compared;
    // Python prints the result as True.
    EXPECT_EQ(json_value(job.out, "d['reports'][-1].startswith('Process finished after  ')"), "True");
    EXPECT_EQ(json_value(job.out, "d['settings']['pulldown'], d['settings']['frame_rate']"), "True 29.97");

    Ran missing = plughost(folder, {"pulldown", "typo.m2v", "o.m2v", "--json"}, true);
    EXPECT_EQ(missing.status, 1);
    // The list is printed whole, which also proves that this is the only report: the job failed
    // before "Start process...".
    EXPECT_EQ(json_value(missing.out, "d['outcome'], d['reports']"), "failed ['Unable to open file for reading.']");
    EXPECT_EQ(json_value(missing.out, "d['messages'][0]"), "cannot read 'typo.m2v': No such file or directory");

    // A wrong command line still gives a JSON document. It shares status 2 with a refusal, so the
    // outcome is what tells them apart.
    Ran usage = plughost(folder, {"pulldown", "--json", "--aspect", "9"}, true);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(json_value(usage.out, "d['outcome']"), "usage");

    Ran info = plughost(folder, {"info", stream_path("p25_169.m2v"), "--json"}, true);
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(json_value(info.out, "d['return'], d['variables']['velmor.dx_width'], d['variables']['velmor.dx_height']"),
              "0 720 576");
    EXPECT_EQ(json_value(info.out, "d['variables']['velmor.dx_darDisplay']"), "16 : 9");
}

// Every registered function with its number of arguments, in the order of the function list.
TEST(CallListTest, NamesAndArgumentCounts) {
    Ran r = plughost(temp_dir(), {"call", "pelmark32"});
    ASSERT_EQ(r.status, 0) << r.out;
    // S stands for a string and N for a number, in call order. SETPULLDOWN's SSSNNNNN matches
    // run_job in support.cpp, which passes two paths and the frame rate, then five numbers.
    const char* expected[] = {"  SETPULLDOWN      8 arguments  SSSNNNNN\n", "  DOPULLDOWN       3 arguments  NNN\n",
                              "  CANCELPULLDOWN   0 arguments\n",           "  GETPULLDOWNPOS   1 argument  N\n",
                              "  AVSERROR         1 argument  S\n",         "  DXGETINFO        1 argument  S\n"};
    // Each search starts where the last line was found, so a line that is present but out of order
    // is not found.
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << r.out;
        at = found;
    }
}

TEST(VersionTest, NamesTheLibrariesItLoads) {
    Ran r = plughost(temp_dir(), {"--version"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("plughost ", 0), 0u) << r.out;
    // The same path that editor() in support.cpp loads, so the tool and the in-process tests
    // exercise one library.
    EXPECT_NE(r.out.find("pelmark32: " + std::string(PLUGIN_DIR) + "/libpelmark32.so\n"), std::string::npos) << r.out;
}

}  // namespace
// The GOP time codes ffprobe's decoder reads, in order.
std::vector<std::string> gop_time_codes(const std::string& path) {
    std::istringstream out(
        run("ffprobe -v error -select_streams v:0 -show_entries frame_side_data=timecode -of csv=p=0 " + quote(path)));
    std::vector<std::string> codes;
    for (std::string line; std::getline(out, line);)
        if (!line.empty()) codes.push_back(line);
    return codes;
}

// Regenerated time codes start at the stream's own first one and keep its drop-frame numbering; a
// first label given starts them there; the script functions count from zero as before.
TEST(PlughostTimeCodes, KeepTheStreamsStart) {
    const std::string folder = folder_for("timecodes");
    for (const char* name : {"tc_df.m2v", "tc_5994.m2v"}) {
        const std::vector<std::string> in = gop_time_codes(stream_path(name));
        ASSERT_GE(in.size(), 3u) << name;
        Ran r = plughost(folder, {"pulldown", stream_path(name), "kept.m2v", "--timecodes"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(gop_time_codes(folder + "/kept.m2v"), in) << name << r.out;
        EXPECT_NE(r.out.find("time codes start at IN's first, " + in.front()), std::string::npos) << r.out;
        // Nine hours on: a whole number of ten minutes, so the drop-frame labels are the same.
        Ran given = plughost(folder, {"pulldown", stream_path(name), "given.m2v", "--start-timecode",
                                      std::string(name) == "tc_df.m2v" ? "10:00:00;00" : "19:59:59;56"});
        EXPECT_EQ(given.status, 0) << given.out;
        std::vector<std::string> later = in;
        for (std::string& t : later) t = std::to_string(std::stoi(t.substr(0, 2)) + 9) + t.substr(2);
        EXPECT_EQ(gop_time_codes(folder + "/given.m2v"), later) << name << given.out;
    }
    ASSERT_TRUE(run_job(stream_path("tc_df.m2v"), folder + "/library.m2v", {.frame_rate = "29.97", .timecodes = 1})
                    .finished());
    EXPECT_EQ(gop_time_codes(folder + "/library.m2v").front(), "00:00:00:00");
}

TEST(PlughostTimeCodes, SaysWhatChangesNothingAndRefusesLabelsThatCannotBe) {
    const std::string folder = folder_for("timecode_words");
    const struct {
        std::vector<std::string> words;
        int status;
        const char* said;
    } cases[] = {
        {{"--drop-frame"}, 0, "--drop-frame changes nothing without --timecodes"},
        {{"--drop-frame", "--timecodes"}, 0, "--drop-frame changes nothing at 25 fps"},
        {{"--start-timecode", "01:00:00:25"}, 2, "a second holds 25 pictures at 25 fps"},
        {{"--start-timecode", "01:00:00;00"}, 0, "drop-frame numbering exists only at 29.97 and 59.94"},
        {{"--start-timecode", "1:00:00:00"}, 2, "--start-timecode must be HH:MM:SS:FF"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"pulldown", stream_path("p25_169.m2v"), "out.m2v"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Ran r = plughost(folder, words);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    }
    Ran skipped = plughost(folder, {"pulldown", stream_path("tc_df.m2v"), "out.m2v", "--start-timecode", "01:01:00;01"});
    EXPECT_EQ(skipped.status, 2) << skipped.out;
    EXPECT_NE(skipped.out.find("drop-frame numbering skips that label"), std::string::npos) << skipped.out;
}

}  // namespace e2e
