// The editor's worker as the host sees it: unloaded, started again and cancelled while a job reads
// a pipe that the test feeds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "host_editor.h"
#include "worker_scenarios.h"

namespace {

using namespace host_editor;

// A named pipe as the input lets the test decide when the worker gets its bytes.
struct Fifo {
    std::string path;
    explicit Fifo(const std::string& name) : path(out_path(name)) {
        std::signal(SIGPIPE, SIG_IGN);
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
    // Blocks until the worker has opened the pipe for reading.
    int open_writer() const { return ::open(path.c_str(), O_WRONLY); }
};

// Configures and starts a job on the pipe; the writer's end once the worker has opened it, -1
// when the job did not start (nothing would open the pipe).
int start_reading(Editor& editor, const Settings& s, const Fifo& fifo) {
    editor.configure(s);
    if (editor.start(s) != 1) return -1;
    return fifo.open_writer();
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

TEST(EditorUnload, WhileAJobRunsTheWorkerStopsWithoutAFinish) {
    Fifo fifo("unload.fifo");
    auto editor = std::make_unique<Editor>();
    Settings s{fifo.path, out_path("unload.m2v")};
    const size_t from = hostemu::Host::instance().event_count();
    const int fd = start_reading(*editor, s, fifo);
    ASSERT_GE(fd, 0);
    // The headers up to the first picture, then zeros without end: the walk needs block after block.
    const auto film = streams::read_file(streams::film_23976());
    size_t first_picture = 0;
    for (size_t end : prefix_ends(film))
        if (film[end] == 0x00) {
            first_picture = end - 3;
            break;
        }
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(film.begin(), film.begin() + static_cast<long>(first_picture))));
    std::thread writer([fd] {
        const std::vector<uint8_t> zeros(4096, 0);
        while (write_all(fd, zeros)) {
        }
        ::close(fd);
    });
    ASSERT_TRUE(hostemu::Host::instance().wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));
    editor->unload();  // returns once the worker has ended
    writer.join();     // the worker closed the pipe
    const std::vector<Event> expected = {variable("pelmark.pm_fsize", "0"), report("Start process..."),
                                         item("pulldown_call"), report("Process stopped: the library was unloaded."),
                                         item("pulldown_call"), item("pulldown_timer_off")};
    EXPECT_EQ(hostemu::Host::instance().events_since(from), expected);
}

TEST(EditorJob, StartingWhileAWorkerRunsWaitsForItsEnd) {
    Fifo fifo("wait.fifo");
    Editor editor;
    Settings s{fifo.path, out_path("wait.m2v")};
    const auto input = streams::read_file(small_stream());
    const size_t from = hostemu::Host::instance().event_count();
    editor.configure(s);
    ASSERT_EQ(editor.start(s), 1);  // the worker waits for the pipe's writer
    std::atomic<size_t> events_when_returned{0};
    std::thread second([&] {
        EXPECT_EQ(editor.start(s), 1);
        events_when_returned = hostemu::Host::instance().event_count();
    });
    for (int job = 0; job < 2; ++job) {
        const int fd = fifo.open_writer();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(write_all(fd, input));
        ::close(fd);
        if (job == 0) {
            ASSERT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from, std::chrono::minutes(1)));
        }
    }
    second.join();
    const auto events = hostemu::Host::instance().events_since(from);
    size_t first_end = 0;
    while (first_end < events.size() && events[first_end] != item("pulldown_timer_off")) ++first_end;
    ASSERT_LT(first_end, events.size());
    EXPECT_GT(events_when_returned.load(), from + first_end);
    ASSERT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from + first_end + 1, std::chrono::minutes(1)));
}

// A stream of many groups, each with its sequence header, in copies of the interlaced stream.
std::vector<uint8_t> many_groups(int copies) {
    const auto one = streams::read_file(streams::interlaced_2997());
    std::vector<uint8_t> bytes;
    for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
}

// Feeds a pipe in steps of 4 KB; how many bytes went in before the reader closed its end.
size_t feed_in_steps(int fd, const std::vector<uint8_t>& bytes, size_t from) {
    size_t fed = from;
    while (fed < bytes.size()) {
        const size_t n = std::min<size_t>(4096, bytes.size() - fed);
        if (!write_all(fd, std::vector<uint8_t>(bytes.begin() + static_cast<long>(fed),
                                                bytes.begin() + static_cast<long>(fed + n))))
            break;
        fed += n;
    }
    return fed;
}

using worker_scenarios::reach_the_wait;

// A start made while a job runs waits before it touches the job record: the running job keeps its
// settings to its end, and the next job runs with the new arguments.
TEST(EditorJob, AStartWhileAWorkerRunsLeavesItsSettingsAlone) {
    Fifo fifo("settings.fifo");
    Editor editor;
    const auto input = many_groups(4);
    const worker_scenarios::SettingsChange change;
    Settings s{fifo.path, out_path("settings.m2v"), change.rate};
    s.timecode = change.timecode;
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    int fd = start_reading(editor, s, fifo);
    ASSERT_GE(fd, 0);
    const size_t half = input.size() / 2;
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(input.begin(), input.begin() + static_cast<long>(half))));
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."

    Settings changed = s;
    changed.drop = change.drop;
    changed.aspect = change.aspect;
    std::thread second([&] { EXPECT_EQ(editor.start(changed), 1); });
    std::this_thread::sleep_for(reach_the_wait);
    EXPECT_EQ(feed_in_steps(fd, input, half), input.size());
    ::close(fd);
    ASSERT_TRUE(host.wait_for_item(timer_off, from, std::chrono::minutes(1)));
    const auto first = streams::read_file(s.output);

    // The second job waits for its input; it was started with the new arguments.
    const size_t second_from = host.event_count();
    fd = fifo.open_writer();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, input));
    ::close(fd);
    second.join();
    ASSERT_TRUE(host.wait_for_item(timer_off, second_from, std::chrono::minutes(1)));
    worker_scenarios::expect_first_kept_then_next_changed(input, first, streams::read_file(s.output));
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
    int fd = start_reading(editor, s, fifo);
    ASSERT_GE(fd, 0);
    const size_t first_part = worker_scenarios::fed_before_the_cancel;
    ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(input.begin(), input.begin() + first_part)));
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."
    // A cancel seen at a poll before the worker waits for more input would prove nothing here.
    ASSERT_TRUE(worker_scenarios::wait_until_blocked(editor.plugin(), first_part));

    editor.plugin().call("CANCELPULLDOWN");
    std::atomic<size_t> events_when_returned{0};
    std::thread second([&] {
        EXPECT_EQ(editor.start(s), 1);
        events_when_returned = host.event_count();
    });
    ASSERT_TRUE(host.wait_for_item(timer_off, from, std::chrono::minutes(1)));
    // The cancel text follows the timer item; the second job has opened the pipe once it has
    // published its size.
    std::vector<Event> cancelled = worker_scenarios::cancelled_events();
    cancelled.push_back(variable("pelmark.pm_fsize", "0"));
    auto events = worker_scenarios::wait_for_job_events(from, cancelled.size());
    ASSERT_GE(events.size(), cancelled.size());
    EXPECT_EQ(std::vector<Event>(events.begin(), events.begin() + static_cast<long>(cancelled.size())), cancelled);

    // The second job reads the rest of the pipe's life: a whole stream, to its finish.
    const size_t second_from = host.event_count();
    EXPECT_TRUE(write_all(fd, streams::read_file(streams::interlaced_2997())));
    ::close(fd);
    second.join();
    EXPECT_GT(events_when_returned.load(), from + 3) << "the start did not wait for the running job";
    ASSERT_TRUE(host.wait_for_item(timer_off, second_from, std::chrono::minutes(1)));
    events = host.events_since(second_from);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[events.size() - 3].value.rfind("Process finished after  ", 0), 0u) << events[events.size() - 3].value;
}

// Three "pulldown_timer_off" items since from, within a minute.
bool three_timer_items(size_t from) {
    auto& host = hostemu::Host::instance();
    for (int seen = 0; seen < 3; ++seen) {
        if (!host.wait_for_item(timer_off, from, std::chrono::minutes(1))) return false;
        const auto events = host.events_since(from);
        size_t i = 0;
        while (events[i].name != timer_off) ++i;
        from += i + 1;
    }
    return true;
}

namespace chained {

// VmSize and Threads of /proc/self/status.
worker_scenarios::Usage usage() {
    worker_scenarios::Usage u;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return u;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        int n = 0;
        if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) u.virtual_bytes = kb * 1024;
        if (std::sscanf(line, "Threads: %d", &n) == 1) u.threads = n;
    }
    std::fclose(f);
    return u;
}

}  // namespace chained

TEST(EditorJob, JobsStartedFromTheTimerItemEachRunOnceTheOneBeforeHasReturned) {
    Editor editor;
    const worker_scenarios::Chain chain;
    const std::string out = out_path("chained.m2v");
    const auto r = worker_scenarios::run_chain(editor.plugin(), small_stream(), out, chain, chained::usage);
    worker_scenarios::expect_chain_ran(r, chain);
    EXPECT_EQ(file_size(out), file_size(small_stream()));
    std::printf("after %d jobs: %llu bytes, %d threads; after %d: %llu bytes, %d threads\n", chain.settled_after,
                static_cast<unsigned long long>(r.settled.virtual_bytes), r.settled.threads, chain.jobs,
                static_cast<unsigned long long>(r.after_all.virtual_bytes), r.after_all.threads);
}

// Two starts made in one notification each run their job, in order, with the settings each was
// given.
TEST(EditorJob, TwoStartsFromOneTimerItemRunTwoJobs) {
    Editor editor;
    const std::string first = out_path("chained_first.m2v"), second = out_path("chained_second.m2v");
    std::remove(first.c_str());
    std::remove(second.c_str());
    auto& host = hostemu::Host::instance();
    std::atomic<bool> chained{false};
    host.set_listener([&](const Event& e) {
        if (e.name != timer_off || chained.exchange(true)) return;
        for (const auto& out : {first, second}) {
            editor.configure({small_stream(), out});
            EXPECT_EQ(editor.start({small_stream(), out}), 1);
        }
    });
    const size_t from = host.event_count();
    editor.configure({small_stream(), out_path("chained_zero.m2v")});
    ASSERT_EQ(editor.start({}), 1);
    ASSERT_TRUE(three_timer_items(from));
    host.set_listener(nullptr);
    EXPECT_EQ(file_size(first), file_size(small_stream()));
    EXPECT_EQ(file_size(second), file_size(small_stream()));
}

}  // namespace
