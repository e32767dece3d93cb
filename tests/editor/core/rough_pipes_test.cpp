// Named pipes that never move, as a job's input or output: a cancel ends the job within a second,
// and the library unloads, with or without the cancel.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "rough_host.h"
#include "streams.h"

namespace {

using namespace roughhost;
using namespace std::chrono_literals;

// The test's end of a pipe, held open (or not) for as long as the case runs.
struct PipeEnd {
    std::string path;
    int fd = -1;
    std::thread opener;
    ~PipeEnd() {
        if (opener.joinable()) {
            // An opener still waiting for a reader gets one of its own.
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            opener.join();
            if (reader >= 0) ::close(reader);
        }
        if (fd >= 0) ::close(fd);
    }
};

struct Case {
    const char* name;
    bool pipe_is_input;
    // What the test does with its end once the job has started.
    void (*other_end)(PipeEnd& end);
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void nobody(PipeEnd&) {}
// A writer that opens the pipe once the job does and sends nothing.
void silent_writer(PipeEnd& end) {
    end.opener = std::thread([&end] { end.fd = ::open(end.path.c_str(), O_WRONLY); });
}
// A reader that never reads: the job fills the pipe, then waits.
void idle_reader(PipeEnd& end) { end.fd = ::open(end.path.c_str(), O_RDONLY | O_NONBLOCK); }

class StillPipes : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);
        fifo_ = temp_path(std::string(GetParam().name) + ".fifo");
        unlink(fifo_.c_str());
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        const std::string file = copies_of_interlaced(std::string(GetParam().name) + ".m2v", 4);
        job_ = GetParam().pipe_is_input ? Job{fifo_, temp_path(std::string(GetParam().name) + ".out")}
                                        : Job{file, fifo_};
    }
    void TearDown() override { unlink(fifo_.c_str()); }
    std::string fifo_;
    Job job_;
};

TEST_P(StillPipes, ACancelEndsTheJobWithinASecondAndTheLibraryUnloads) {
    Watchdog watchdog("a job on a still pipe, cancelled", 60s);
    auto& host = hostemu::Host::instance();
    auto editor = load_editor();
    PipeEnd end;
    end.path = fifo_;
    const size_t from = host.event_count();
    configure(*editor, job_);
    ASSERT_EQ(start(*editor, job_), 1);
    GetParam().other_end(end);
    std::this_thread::sleep_for(300ms);  // the worker now waits on the pipe
    EXPECT_EQ(count_events(from, "pelmark.pulldown_timer_off"), 0u) << "the job did not wait on its pipe";
    editor->call("CANCELPULLDOWN");
    EXPECT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, 1s)) << "not ended within a second";
    ASSERT_TRUE(wait_for_timer_items(from, 1));
    editor.reset();  // at once
    const auto events = job_events(from);
    ASSERT_GE(events.size(), 3u);
    const std::vector<std::string> last(events.end() - 3, events.end());
    EXPECT_EQ(last, (std::vector<std::string>{"pelmark.pulldown_timer_off=",
                                              "pelmark.report=Process canceled by user...",
                                              "pelmark.pulldown_call="}));
    if (GetParam().pipe_is_input) {
        EXPECT_NE(access(job_.output.c_str(), F_OK), 0) << "an empty output was left";
    }
}

TEST_P(StillPipes, TheLibraryUnloadsWhileTheJobWaits) {
    Watchdog watchdog("an unload while a job waits on a still pipe", 60s);
    auto& host = hostemu::Host::instance();
    auto editor = load_editor();
    PipeEnd end;
    end.path = fifo_;
    const size_t from = host.event_count();
    configure(*editor, job_);
    ASSERT_EQ(start(*editor, job_), 1);
    GetParam().other_end(end);
    std::this_thread::sleep_for(300ms);
    editor.reset();  // returns once the worker has ended
    const auto events = job_events(from);
    ASSERT_GE(events.size(), 3u);
    const std::vector<std::string> last(events.end() - 3, events.end());
    EXPECT_EQ(last, (std::vector<std::string>{"pelmark.report=Process stopped: the library was unloaded.",
                                              "pelmark.pulldown_call=", "pelmark.pulldown_timer_off="}));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, StillPipes,
    ::testing::Values(Case{"input_without_writer", true, nobody},
                      Case{"input_whose_writer_sends_nothing", true, silent_writer},
                      Case{"output_without_reader", false, nobody},
                      Case{"output_whose_reader_reads_nothing", false, idle_reader}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
