// plughost pulldown, the command-line host's job: exit status, status texts, and the options reaching
// the library, checked on the output with ffprobe and the tests' reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "es_reader.h"
#include "output_scenarios.h"
#include "support.h"

namespace e2e {
namespace {

struct Cli {
    int status;
    std::string out;
};

// Runs plughost pulldown in folder with the words given; {in} and {out} stand for paths there.
Cli plughost(const std::string& folder, const std::vector<std::string>& words, const std::string& before = "") {
    std::string command = "cd " + quote(folder) + " && " + before + quote(PLUGHOST) + " pulldown";
    for (const auto& w : words) command += " " + quote(w);
    Cli r{};
    r.out = run(command + " 2>&1 < /dev/null", &r.status);
    return r;
}

std::string folder_for(const std::string& name) {
    std::string f = temp_dir() + "/cli-" + name;
    std::filesystem::create_directories(f);
    return f;
}

TEST(CliTest, WithoutArgumentsSoftPulldownOfTheSampleTo2997) {
    std::string folder = folder_for("defaults");
    Cli r = plughost(folder, {});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Start process...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Process finished after  "), std::string::npos) << r.out;

    std::string out = folder + "/pulldown.m2v", sample = std::string(PLUGIN_DIR) + "/sample.m2v";
    Bytes written = read_file(out), original = read_file(sample);
    EXPECT_EQ(written.size(), original.size());
    EXPECT_EQ(probe_stream(out)["avg_frame_rate"], "30000/1001");
    std::vector<FrameFlags> frames = probe_frames(out);
    ASSERT_GE(frames.size(), 8u);
    // Film stays progressive frames: only the repeats and the field order follow the cadence.
    const std::vector<FrameFlags> pattern = {{0, 1, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frames[i], pattern[i % 4]) << "frame " << i;
    Stream s = read_stream(written);
    ASSERT_GE(s.gops.size(), 2u);
    EXPECT_EQ(time_code_text(s.gops[0].time_code), "00:00:00:00");
    EXPECT_EQ(s.gops[1].pictures_before, 10u);
    EXPECT_EQ(time_code_text(s.gops[1].time_code), "00:00:00:12");
    std::string frames_line = "pictures          " + probe_stream(sample)["nb_read_frames"] + "\n";
    EXPECT_NE(r.out.find(frames_line), std::string::npos) << r.out;
}

struct CliCase {
    const char* name;
    const char* input;  // a test stream, "missing", or "fifo" for a named pipe
    std::vector<std::string> options;
    int status;
    const char* says;  // a line of its output; "" when not checked
    std::function<void(const Bytes& in, const Bytes& out)> check;
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

const CliCase cli_cases[] = {
    // An option that names one change changes only that: the stream's own rate, so the copy is exact.
    {"OwnRateByDefault", "p23.m2v", {"--aspect", "4:3"}, 0, "Start process...",
     [](const Bytes& in, const Bytes& out) { EXPECT_TRUE(in == out); }},
    {"SequenceOptions", "p23.m2v", {"--frame-rate", "25", "--aspect", "16:9", "--field-order", "bottom"}, 0, "",
     [](const Bytes&, const Bytes& written) {
         Stream out = read_stream(written);
         for (const auto& h : out.sequence_headers) {
             EXPECT_EQ(h.frame_rate_code, 3u);
             EXPECT_EQ(h.aspect_ratio_information, 3u);
         }
         for (const auto& p : out.pictures) EXPECT_FALSE(p.top_field_first);
     }},
    {"PictureOptions", "p23.m2v",
     {"--frame-rate=29.97", "--pulldown", "--timecodes", "--drop-frame", "--progressive-sequence", "clear",
      "--progressive-frame", "set", "--aspect", "1"},
     0, "",
     [](const Bytes&, const Bytes& written) {
         Stream out = read_stream(written);
         for (const auto& h : out.sequence_headers) EXPECT_EQ(h.aspect_ratio_information, 1u);
         for (bool ps : out.progressive_sequence) EXPECT_FALSE(ps);
         for (const auto& g : out.gops) EXPECT_TRUE(g.time_code >> 24 & 1);
         for (const auto& p : out.pictures) {
             EXPECT_TRUE(p.progressive_frame);
             EXPECT_EQ(p.repeat_first_field, p.display_index % 2 == 1);
         }
     }},
    {"RemovePulldownAndTopFirst", "soft32.m2v", {"--remove-pulldown", "--field-order", "top", "--progressive-frame", "clear"},
     0, "",
     [](const Bytes&, const Bytes& written) {
         for (const auto& p : read_stream(written).pictures) {
             EXPECT_FALSE(p.repeat_first_field);
             EXPECT_TRUE(p.top_field_first);
             EXPECT_FALSE(p.progressive_frame);
         }
     }},
    // plughost itself refuses this job; --force hands it to the editor, which reports its refusal.
    {"ErrorReportExitsOne", "p23.m2v", {"--pulldown", "--remove-pulldown", "--force"}, 1,
     "You can't use pulldown and remove pulldown at the same time.", nullptr},
    {"MissingInputExitsOne", "missing", {}, 1, "Unable to open file for reading.", nullptr},
    {"UnknownOption", "p23.m2v", {"--sideways"}, 2, "", nullptr},
    {"RateWithoutCode", "p23.m2v", {"--frame-rate", "31"}, 2, "", nullptr},
    {"AspectOutOfRange", "p23.m2v", {"--aspect", "5"}, 2, "", nullptr},
    // A pipe is not read ahead (that would take the stream's start from the job): each sequence
    // keeps its own rate.
    {"PipeWithoutRate", "fifo", {"--aspect", "4:3"}, 0, "Start process...",
     [](const Bytes& in, const Bytes& out) { EXPECT_TRUE(in == out); }},
};

class CliCaseTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliCaseTest, ExitStatusAndOutput) {
    const CliCase& c = GetParam();
    std::string folder = folder_for(c.name), in = folder + "/in.m2v";
    std::string input = c.input;
    std::string writer;  // a program that writes p23.m2v into the pipe
    if (input == "fifo") {
        ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
        writer = "(cat " + quote(stream_path("p23.m2v")) + " > " + quote(in) + " &) && ";
    } else if (input != "missing") {
        std::filesystem::copy_file(stream_path(c.input), in);
    }
    std::vector<std::string> words = {"in.m2v", "out.m2v"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    Cli r = plughost(folder, words, writer);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (*c.says) {
        EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << r.out;
    }
    if (c.check) c.check(input == "fifo" ? stream("p23.m2v") : read_file(in), read_file(folder + "/out.m2v"));
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, CliCaseTest, ::testing::ValuesIn(cli_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a job leaves at its output path (output_scenarios.h), through plughost.
using output_scenarios::Input;

void copy_stream(const std::string& name, const std::string& to) { std::filesystem::copy_file(stream_path(name), to); }

void make_input(Input input, const std::string& in) {
    switch (input) {
    case Input::missing: return;
    case Input::folder: std::filesystem::create_directory(in); return;
    case Input::stream: return copy_stream("p23.m2v", in);
    case Input::pack_then_stream:
        return write_file(in, concat({{0x00, 0x00, 0x01, 0xBA, 0x44}, read_file(stream_path("p23.m2v"))}));
    case Input::wav: return copy_stream("tone.wav", in);
    case Input::from_group: {
        Bytes p = read_file(stream_path("p23.m2v"));
        for (const auto& c : start_codes(p))
            if (c.value == 0xB8) return write_file(in, Bytes(p.begin() + static_cast<std::ptrdiff_t>(c.offset), p.end()));
        return;
    }
    }
}

class NothingWrittenTest : public ::testing::TestWithParam<output_scenarios::NothingWritten> {};

TEST_P(NothingWrittenTest, LeavesTheOutputPathAsItWas) {
    const output_scenarios::NothingWritten& c = GetParam();
    // The script functions refuse it; plughost edits it from its first sequence header
    // (container_job_test.cpp, MidStream).
    if (c.input == Input::from_group) GTEST_SKIP() << "plughost edits a stream cut mid-stream";
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "output existed" : "no output before");
        std::string folder = folder_for(std::string("kept-") + c.name + (existed ? "-existing" : "-new"));
        std::string in = folder + "/in.m2v", out = folder + "/keep.m2v";
        make_input(c.input, in);
        const Bytes old = read_file(stream_path("p25_169.m2v"));  // a user's earlier result
        if (existed) write_file(out, old);
        // plughost refuses most of these before the job; --force hands them to the editor.
        std::vector<std::string> words = {"in.m2v", "keep.m2v", "--force"};
        if (c.pulldown_and_remove)
            words.insert(words.end(), {"--pulldown", "--remove-pulldown"});
        else
            words.insert(words.end(), {"--frame-rate", "29.97"});
        Cli r = plughost(folder, words);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << r.out;
        if (existed) {
            EXPECT_TRUE(read_file(out) == old) << "the existing output was changed";
        } else {
            EXPECT_FALSE(std::filesystem::exists(out)) << "an output was left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, NothingWrittenTest, ::testing::ValuesIn(output_scenarios::nothing_written),
                         [](const auto& info) { return std::string(info.param.name); });

class ReplacedTest : public ::testing::TestWithParam<output_scenarios::Replaced> {};

TEST_P(ReplacedTest, AFinishedJobReplacesTheExistingOutputARejectedOneKeepsIt) {
    const output_scenarios::Replaced& c = GetParam();
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "output existed" : "no output before");
        std::string folder = folder_for(std::string("replaced-") + c.name + (existed ? "-existing" : "-new"));
        std::string out = folder + "/keep.m2v";
        write_file(folder + "/in.m2v", c.input);
        const Bytes old = read_file(stream_path("p25_169.m2v"));
        if (existed) write_file(out, old);
        // plughost refuses most of these inputs before the job; --force hands them to the editor.
        Cli r = plughost(folder, {"in.m2v", "keep.m2v", "--frame-rate", "25", "--force"});
        EXPECT_EQ(r.status, c.finishes ? 0 : 1) << r.out;
        if (!c.finishes) {
            EXPECT_NE(r.out.find("File is not an MPEG Video Stream\n"), std::string::npos) << r.out;
        }
        if (c.finishes || existed) {
            EXPECT_TRUE(read_file(out) == (c.finishes ? c.input : old));
        } else {
            EXPECT_FALSE(std::filesystem::exists(out)) << "a job that found no video left an output";
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
        EXPECT_EQ(files, c.finishes || existed ? 2u : 1u) << "a file was left beside the output";
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ReplacedTest, ::testing::ValuesIn(output_scenarios::replaced),
                         [](const auto& info) { return std::string(info.param.name); });

// plughost running in the background with its output on a pipe, for Ctrl-C.
class Running {
public:
    Running(const std::string& folder, const std::vector<std::string>& words) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            if (chdir(folder.c_str()) != 0) _exit(120);
            std::vector<char*> argv{const_cast<char*>(PLUGHOST), const_cast<char*>("pulldown")};
            for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            execv(PLUGHOST, argv.data());
            _exit(121);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~Running() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void interrupt() const { kill(pid_, SIGINT); }
    pid_t pid() const { return pid_; }
    // Reads until text has come (true) or the output ends; a hang guard bounds the wait.
    bool read_until(const std::string& text) {
        while (seen_.find(text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 120000) <= 0) return false;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    int wait() {
        read_until("\x01never");  // drain to the end
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return seen_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string seen_;
};

// Opens a named pipe for writing once the job has opened it for reading; -1 if it never does.
int open_writer(const std::string& path) {
    for (int i = 0; i < 12000; ++i) {  // a hang guard of two minutes
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        usleep(10000);
    }
    return -1;
}

// False when the reader has closed the pipe before taking everything.
bool write_all(int fd, const uint8_t* data, size_t n) {
    signal(SIGPIPE, SIG_IGN);
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Ctrl-C asks the job to stop; it stops at the next group, picture or block of a search, before
// the next sequence header, in a stream with one for every group and in mpeg2enc's with one for
// all. The input is a named pipe fed by the test, so the job waits for data when asked.
struct CancelStream {
    const char* name;
    const char* rate;  // the stream's own: the copy is the stream itself
};
class CliCancel : public ::testing::TestWithParam<CancelStream> {};

TEST_P(CliCancel, CtrlCCancelsAtTheNextPoll) {
    const std::string name = GetParam().name;
    std::string folder = folder_for("cancel_" + name), in = folder + "/in.m2v";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    Bytes stream = read_file(stream_path(name));
    const size_t first_part = 2 * 32768;
    // The next sequence header after what the job gets before the request, or the end code.
    size_t limit = stream.size() - 4;
    for (const auto& c : start_codes(stream))
        if (c.value == 0xB3 && c.offset >= first_part) {
            limit = c.offset;
            break;
        }

    Running job(folder, {"in.m2v", "out.m2v", "--frame-rate", GetParam().rate});
    int fifo = open_writer(in);
    ASSERT_GE(fifo, 0);
    ASSERT_TRUE(write_all(fifo, stream.data(), first_part));
    ASSERT_TRUE(job.read_until("Start process...\n")) << job.output();
    job.interrupt();
    ASSERT_TRUE(job.read_until("cancelling")) << job.output();
    // The job closes its input once it has cancelled, so the rest may not all be taken.
    write_all(fifo, stream.data() + first_part, stream.size() - first_part);
    close(fifo);
    EXPECT_EQ(job.wait(), 130) << job.output();
    EXPECT_NE(job.output().find("Process canceled by user...\n"), std::string::npos) << job.output();
    // The copy is the stream up to where the job stopped: the end of a block a search passed, or
    // the prefix of a start code.
    Bytes got = read_file(folder + "/out.m2v");
    ASSERT_LE(got.size(), limit + 3);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
    const bool after_prefix = got.size() >= 3 && got[got.size() - 3] == 0 && got[got.size() - 2] == 0 && got.back() == 1;
    EXPECT_TRUE(after_prefix || got.size() % 32768 == 0) << got.size();
    EXPECT_NE(job.output().find("out.m2v holds the first " + std::to_string(got.size()) + " bytes: incomplete\n"),
              std::string::npos)
        << job.output();
}

INSTANTIATE_TEST_SUITE_P(Streams, CliCancel,
                         ::testing::Values(CancelStream{"p23.m2v", "23.976"}, CancelStream{"soft32.m2v", "29.97"}),
                         [](const auto& info) {
                             const std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// Before the first start code: a device of zeros that never ends, and a 3 GB file of zeros (sparse)
// that would keep the job for seconds. Ctrl-C ends the job there, cancelled. The output is
// /dev/null: each moment of such a job writes hundreds of megabytes.
class CliCancelInZeros : public ::testing::TestWithParam<const char*> {};

TEST_P(CliCancelInZeros, CtrlCEndsTheSearchForTheFirstStartCode) {
    const std::string folder = folder_for(std::string("zeros_") + GetParam());
    std::string in = "/dev/zero";
    if (std::string(GetParam()) == "file") {
        in = folder + "/zeros.m2v";
        std::ofstream{in};
        std::filesystem::resize_file(in, uintmax_t{3} << 30);
    }
    Running job(folder, {in, "/dev/null", "--force"});
    // plughost listens for Ctrl-C once it has started its job, which prints nothing before the end:
    // by then a worker runs beside plughost's thread, and it has the input open.
    const auto reading = [&] {
        std::error_code ignored;
        const std::string proc = "/proc/" + std::to_string(job.pid());
        int threads = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator(proc + "/task", ignored)) ++threads;
        if (threads < 2) return false;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ignored))
            if (std::filesystem::read_symlink(fd.path(), ignored) == in) return true;
        return false;
    };
    for (int i = 0; i < 24000 && !reading(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    job.interrupt();
    ASSERT_TRUE(job.read_until("cancelling")) << job.output();
    EXPECT_EQ(job.wait(), 130) << job.output();
    EXPECT_NE(job.output().find("Process canceled by user...\n"), std::string::npos) << job.output();
    EXPECT_EQ(job.output().find("Process finished"), std::string::npos) << job.output();
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Inputs, CliCancelInZeros, ::testing::Values("device", "file"),
                         [](const auto& info) { return std::string(info.param); });

// A second Ctrl-C quits at once, while the job still waits for its input.
TEST(CliCancelTest, SecondCtrlCQuits) {
    std::string folder = folder_for("quit"), in = folder + "/in.m2v";
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    Bytes stream = read_file(stream_path("p23.m2v"));
    Running job(folder, {"in.m2v", "out.m2v", "--frame-rate", "23.976"});
    int fifo = open_writer(in);
    ASSERT_GE(fifo, 0);
    ASSERT_TRUE(write_all(fifo, stream.data(), 32768));
    ASSERT_TRUE(job.read_until("Start process...\n")) << job.output();
    job.interrupt();
    ASSERT_TRUE(job.read_until("cancelling")) << job.output();
    job.interrupt();
    EXPECT_EQ(job.wait(), 130) << job.output();
    close(fifo);
}

}  // namespace
}  // namespace e2e
