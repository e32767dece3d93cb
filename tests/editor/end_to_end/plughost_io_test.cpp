// plughost as scripts use it: "-" for standard input and output, an empty path and OUT = IN refused,
// a named pipe no program writes to waited for, a job that changes nothing said to, help and version
// where scripts look for them, numbers in --json as numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "plughost_jobs.h"

namespace e2e {
namespace {

std::string folder_for(const std::string& name) {
    std::string f = temp_dir() + "/io-" + name;
    std::filesystem::create_directories(f);
    return f;
}

std::string tool() { return quote(PLUGHOST); }

// One value of a JSON document through Python's parser; python_expression reads d.
std::string json_value(const std::string& file, const std::string& python_expression) {
    int status = 0;
    std::string v = run("python3 -c " + quote("import json,sys; d=json.load(open(sys.argv[1])); print(" +
                                              python_expression + ")") +
                            " " + quote(file),
                        &status);
    if (status != 0) return "(not JSON)";
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

const std::string soft = " --pulldown --frame-rate 29.97 --progressive-sequence clear";

// The same soft pull-down job from a file to a file, to compare the other ways with.
std::string file_job_output() {
    static const std::string out = [] {
        std::string o = folder_for("reference") + "/soft.m2v";
        run(tool() + " pulldown " + quote(stream_path("p23.m2v")) + " " + quote(o) + soft + " > /dev/null 2>&1");
        return o;
    }();
    return out;
}

TEST(EmptyPathTest, IsAUsageErrorAndTouchesNothing) {
    std::string folder = folder_for("empty");
    for (const std::string& paths : {std::string("'' out.m2v"), quote(stream_path("p23.m2v")) + " ''"}) {
        int status = -1;
        std::string said = run("cd " + quote(folder) + " && " + tool() + " pulldown " + paths + " 2>&1", &status);
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find("is an empty path"), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << paths;
    }
}

// OUT naming IN, by its own name, another spelling or a link: a usage error, and no file touched.
TEST(OutIsInTest, IsAUsageErrorAndTouchesNothing) {
    const std::string folder = fresh_folder("out-is-in");
    const Bytes input = stream("p23.m2v");
    write_file(folder + "/in.m2v", input);
    std::filesystem::create_symlink("in.m2v", folder + "/symbolic.m2v");
    std::filesystem::create_hard_link(folder + "/in.m2v", folder + "/hard.m2v");
    const std::set<std::string> before = listing(folder);
    for (const char* out : {"in.m2v", "./in.m2v", "symbolic.m2v", "hard.m2v"}) {
        SCOPED_TRACE(out);
        int status = -1;
        const std::string said =
            run("cd " + quote(folder) + " && " + tool() + " pulldown in.m2v " + quote(out) + " 2>&1", &status);
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find("OUT is IN"), std::string::npos) << said;
        EXPECT_TRUE(read_file(folder + "/in.m2v") == input);
        EXPECT_EQ(listing(folder), before);
    }
}

// A named pipe that no program writes to: the job says that it waits, and Ctrl-C ends the wait,
// leaving no file.
TEST(NamedPipeInputTest, SaysThatItWaitsAndCtrlCEndsTheWait) {
    const std::string folder = fresh_folder("pipe-waits");
    ASSERT_EQ(mkfifo((folder + "/in.m2v").c_str(), 0600), 0);
    Job job(folder, "in.m2v", "out.m2v", {"--aspect", "3"});
    ASSERT_TRUE(job.read_until("the job waits for a program to write to it (Ctrl-C ends the wait)")) << job.messages();
    job.signal(SIGINT);
    EXPECT_EQ(job.wait(), 130) << job.messages();
    EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v"}));
}

// A pipe into IN: the stream is read to its end, its size counted as it is read.
TEST(StandardStreamsTest, InputFromAPipe) {
    std::string folder = folder_for("stdin"), in = stream_path("p23.m2v");
    int status = -1;
    std::string said =
        run("cat " + quote(in) + " | " + tool() + " pulldown - " + quote(folder + "/out.m2v") + soft + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("input size        " + std::to_string(file_size(in)) + " bytes (counted as read)"),
              std::string::npos)
        << said;
    EXPECT_EQ(probe_frames(folder + "/out.m2v"), probe_frames(file_job_output()));
    EXPECT_EQ(probe_stream(folder + "/out.m2v")["avg_frame_rate"], "30000/1001");
    // The same bytes as from the file, the closing end code included: a pipe reads on past a
    // look-ahead, and its last bytes are known at its end.
    EXPECT_TRUE(read_file(folder + "/out.m2v") == read_file(file_job_output()));
}

// Every header that crosses a block through a pipe: a stream of many small pictures, whose headers
// and user data fall on every place of a block boundary, gives the file's bytes.
TEST(StandardStreamsTest, HeadersAcrossBlocksThroughAPipe) {
    std::string folder = folder_for("stdin-blocks");
    for (const char* name : {"long.m2v", "soft32.m2v", "mpeg1.m1v"}) {
        SCOPED_TRACE(name);
        const std::string in = stream_path(name), piped = folder + "/piped.m2v", direct = folder + "/direct.m2v";
        const std::string job = " --frame-rate 25 --timecodes --force";
        int status = -1;
        std::string said = run("cat " + quote(in) + " | " + tool() + " pulldown - " + quote(piped) + job + " 2>&1", &status);
        ASSERT_EQ(status, 0) << said;
        said = run(tool() + " pulldown " + quote(in) + " " + quote(direct) + job + " 2>&1", &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_TRUE(read_file(piped) == read_file(direct));
    }
}

// OUT "-" into a pipe and into a file: the stream alone on standard output, every text on standard error.
TEST(StandardStreamsTest, OutputToAPipeAndToARedirectedFile) {
    std::string folder = folder_for("stdout"), in = stream_path("p23.m2v");
    struct Way {
        const char* name;
        std::string command;
    };
    const Way ways[] = {
        {"pipe", tool() + " pulldown " + quote(in) + " -" + soft + " 2> " + quote(folder + "/pipe.err") + " | cat > " +
                     quote(folder + "/pipe.m2v")},
        {"file", tool() + " pulldown - -" + soft + " --json < " + quote(in) + " > " + quote(folder + "/file.m2v") +
                     " 2> " + quote(folder + "/file.err")},
    };
    for (const Way& w : ways) {
        int status = -1;
        run(w.command, &status);
        EXPECT_EQ(status, 0) << w.name;
        EXPECT_EQ(read_file(folder + "/" + w.name + ".m2v"), read_file(file_job_output())) << w.name;
    }
    Bytes err = read_file(folder + "/pipe.err");
    std::string text(err.begin(), err.end());
    EXPECT_NE(text.find("Process finished after"), std::string::npos) << text;
    EXPECT_NE(text.find("output            -\n"), std::string::npos) << text;
    EXPECT_EQ(json_value(folder + "/file.err", "d['output'], d['input'], d['statistics']['input_bytes']"),
              "- - " + std::to_string(file_size(in)));
}

// A job that changes no header says so, from the files (a real job) or the tallies (a dry run);
// a job that changes one says nothing of the kind.
TEST(UnchangedTest, AJobThatChangesNothingSaysSo) {
    std::string folder = folder_for("unchanged"), in = stream_path("p23.m2v");
    struct Case {
        const char* options;
        const char* said;  // "" for a job that changes a header
    };
    const Case cases[] = {
        {"--frame-rate 23.976", "no header changed: the output equals the input"},
        {"--frame-rate 23.976 --dry-run", "no header would change: the output would equal the input"},
        {"--frame-rate 23.976 --aspect 16:9", ""},
        {"--frame-rate 23.976 --aspect 16:9 --dry-run", ""},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string said = run(tool() + " pulldown " + quote(in) + " " + quote(folder + "/out.m2v") + " " + c.options +
                                   " 2>&1 >/dev/null",
                               &status);
        EXPECT_EQ(status, 0) << c.options << "\n" << said;
        if (*c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << c.options << "\n" << said;
        else
            EXPECT_EQ(said.find("no header"), std::string::npos) << c.options << "\n" << said;
    }
    std::string json = folder + "/job.json";
    run(tool() + " pulldown " + quote(in) + " " + quote(folder + "/out.m2v") + " --frame-rate 23.976 --json > " +
        quote(json) + " 2>/dev/null");
    EXPECT_EQ(json_value(json, "d['headers_unchanged']"), "True");
    EXPECT_EQ(probe_frames(folder + "/out.m2v"), probe_frames(in));
}

TEST(TopLevelTest, HelpGoesToStandardOutputAndVersionToJson) {
    int status = -1;
    std::string help = run(tool() + " --help 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(help.find("usage: plughost COMMAND"), std::string::npos) << help;
    std::string bare = run(tool() + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(bare.find("usage: plughost COMMAND"), std::string::npos) << bare;

    std::string file = folder_for("version") + "/version.json";
    run(tool() + " --version --json > " + quote(file), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(json_value(file, "d['version'] != '', d['libraries']['pelmark32'].endswith('libpelmark32.so')"),
              "True True");
}

// Sizes, counts, averages and rates are JSON numbers; the host variables keep the library's texts.
TEST(JsonNumbersTest, NumbersAreNumbersAndVariablesStayTexts) {
    std::string folder = folder_for("numbers"), in = stream_path("p23.m2v");
    struct Document {
        std::string command, expression, expected;
    };
    const Document documents[] = {
        {tool() + " pulldown " + quote(in) + " " + quote(folder + "/out.m2v") + soft + " --json",
         "[type(d['statistics'][k]).__name__ for k in ('input_bytes', 'average_bit_rate', 'pictures', 'gops')],"
         " type(d['variables']['pelmark.pm_frames']).__name__, d['variables']['pelmark.pm_frames'],"
         " d['statistics']['pictures'], d['settings']['frame_rate']",
         "['int', 'float', 'int', 'int'] str 48.000000 48 29.97"},
        {tool() + " info " + quote(in) + " --json",
         "[type(d['values'][k]).__name__ for k in ('duration', 'width', 'height', 'frame_rate')],"
         " d['values']['width'], type(d['variables']['velmor.dx_width']).__name__",
         "['float', 'int', 'int', 'float'] 720 str"},
        {tool() + " flags " + quote(in) + " --json",
         "[type(d['summary'][k]).__name__ for k in ('pictures', 'film_percent', 'repeated_fields')]",
         "['int', 'float', 'int']"},
    };
    for (const Document& doc : documents) {
        std::string file = folder + "/document.json";
        int status = -1;
        run(doc.command + " > " + quote(file) + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << doc.command;
        EXPECT_EQ(json_value(file, doc.expression), doc.expected) << doc.command;
    }
}

}  // namespace
}  // namespace e2e
