// pelmark32 on Windows under a careless host: two starts at once from two threads, a new
// configuration while a job runs, cancel and start again without waiting. A hang guard fails a
// case that does not end rather than blocking the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "hostemu.h"

namespace {

// PLUGIN_DIR and MEDIA_DIR are macros set by the build. The cases also write their inputs and
// outputs into the media folder, so it must be writable, and each case keeps to its own file
// names.
const std::string dll = std::string(PLUGIN_DIR) + "\\pelmark32.dll";
const std::string media = MEDIA_DIR;
// Bounds each wait_for_ends call on its own, not a whole case.
const auto hang_guard = std::chrono::seconds(120);

// A file that can't be opened gives the same empty result as an empty file. As only read sharing
// is offered, that includes a file some job still holds open for writing.
std::vector<unsigned char> file_bytes(const std::string& path) {
    std::vector<unsigned char> bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(h);
    return bytes;
}

// The test stream several times over as one stream in a file: each copy's end code but the last left out.
std::string copies_of_the_stream(const std::string& name, int copies) {
    const auto one = file_bytes(media + "\\prog.m2v");
    std::vector<unsigned char> all;
    // The end code is 4 bytes, so 4 copies of an N-byte stream make 4N - 12 bytes: three copies
    // are cut short and the last is whole.
    for (int i = 0; i < copies; ++i) all.insert(all.end(), one.begin(), one.end() - (i + 1 < copies ? 4 : 0));
    const std::string path = media + "\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    if (h != INVALID_HANDLE_VALUE) {
        WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &done, nullptr);
        CloseHandle(h);
    }
    return path;
}

// The cases fill this by position, so the order of the fields matters: a fourth value is the
// timecode, a fifth the field order.
struct Job {
    std::string input, output, rate = "23.976";
    int timecode = 0, field_order = 0;
    int drop = 0, aspect = 0;
};

// SETPULLDOWN takes the field order before the timecode, the reverse of their order in Job. Drop
// and aspect are not part of it; they go with the start.
int32_t configure(hostemu::Plugin& p, const Job& j) {
    return p.call("SETPULLDOWN", {j.input, j.output, j.rate, 0, j.field_order, j.timecode, 0, 0});
}
int32_t start(hostemu::Plugin& p, const Job& j) { return p.call("DOPULLDOWN", {j.drop, j.aspect, 0}); }

// rfind with position 0 can match only at the start of the value, which makes it a prefix test;
// the default empty prefix accepts every value.
size_t count(size_t from, const std::string& name, const std::string& prefix = "") {
    size_t n = 0;
    for (const auto& e : hostemu::Host::instance().events_since(from))
        if (e.name == name && e.value.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Waits for the timer item to have come n times since from.
bool wait_for_ends(size_t from, size_t n) {
    // Looks at the log every 5 ms. More than n ends also pass, so cases that need an exact number
    // count again afterwards.
    for (auto until = std::chrono::steady_clock::now() + hang_guard; std::chrono::steady_clock::now() < until; Sleep(5))
        if (count(from, "pelmark.pulldown_timer_off") >= n) return true;
    return false;
}

// A failed load is recorded but still returns null, so a caller has to check the pointer before
// using it.
std::unique_ptr<hostemu::Plugin> load() {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

// The output of a job run alone by a host that waits for its end.
std::vector<unsigned char> alone(const Job& job) {
    auto plugin = load();
    const size_t from = hostemu::Host::instance().event_count();
    configure(*plugin, job);
    EXPECT_EQ(start(*plugin, job), 1);
    EXPECT_TRUE(wait_for_ends(from, 1));
    // Unloading returns only after the worker has ended, so the output is complete when it is
    // read.
    plugin.reset();
    return file_bytes(job.output);
}

// Both threads share one Call and own nothing in it; what it points to must outlive them.
struct Call {
    hostemu::Plugin* plugin;
    const Job* job;
    std::atomic<int>* started;
    HANDLE go;
};
DWORD WINAPI start_on_signal(LPVOID p) {
    auto* c = static_cast<Call*>(p);
    // Holding each thread here until both exist brings the two DOPULLDOWN calls as close together
    // as possible.
    WaitForSingleObject(c->go, INFINITE);
    *c->started += start(*c->plugin, *c->job);
    return 0;
}

TEST(CarelessHost, TwoStartsAtOnceRunTwoWholeJobs) {
    Job job{copies_of_the_stream("at_once_in.m2v", 4), media + "\\at_once_alone.m2v"};
    const auto expected = alone(job);
    // An empty reference would equal an output that could not be read, and the comparison below
    // would prove nothing.
    ASSERT_FALSE(expected.empty());
    job.output = media + "\\at_once.m2v";
    for (int round = 0; round < 3; ++round) {
        auto plugin = load();
        ASSERT_TRUE(plugin);
        const size_t from = hostemu::Host::instance().event_count();
        ASSERT_EQ(configure(*plugin, job), 0);
        std::atomic<int> started{0};
        // Manual reset, so that one SetEvent releases both threads; an auto-reset event would let
        // only one through.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Call call{plugin.get(), &job, &started, go};
        HANDLE threads[2] = {CreateThread(nullptr, 0, start_on_signal, &call, 0, nullptr),
                             CreateThread(nullptr, 0, start_on_signal, &call, 0, nullptr)};
        SetEvent(go);
        ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), WAIT_OBJECT_0);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        CloseHandle(go);
        // Each successful start returns 1, so 2 means neither was refused.
        EXPECT_EQ(started.load(), 2);
        ASSERT_TRUE(wait_for_ends(from, 2)) << "round " << round;
        plugin.reset();  // at once
        EXPECT_EQ(count(from, "pelmark.pulldown_timer_off"), 2u);
        EXPECT_EQ(count(from, "pelmark.report", "Process finished after"), 2u);
        EXPECT_EQ(count(from, "pelmark.report", "Start process..."), 2u);
        EXPECT_TRUE(file_bytes(job.output) == expected) << "round " << round;
    }
}

TEST(CarelessHost, AConfigurationDuringAJobIsTheNextJobs) {
    const std::string input = copies_of_the_stream("set_during_in.m2v", 4);
    // Here timecode is 1; the next job has timecode 0, field order 2, drop 2 and aspect 3, so
    // settings leaking from one job into the other can show in the bytes.
    const Job first{input, media + "\\set_during_first.m2v", "23.976", 1};
    Job next{input, media + "\\set_during_next.m2v", "23.976", 0, 2};
    next.drop = 2;
    next.aspect = 3;
    const auto first_alone = alone(first), next_alone = alone(next);
    // If both outputs were equal, the checks below could not tell whose settings a job had used.
    ASSERT_NE(first_alone, next_alone);
    // The two delays let the new configuration arrive at different points of the running job.
    for (DWORD delay : {0, 1}) {
        auto plugin = load();
        ASSERT_TRUE(plugin);
        size_t from = hostemu::Host::instance().event_count();
        ASSERT_EQ(configure(*plugin, first), 0);
        ASSERT_EQ(start(*plugin, first), 1);
        Sleep(delay);
        ASSERT_EQ(configure(*plugin, next), 0);
        ASSERT_TRUE(wait_for_ends(from, 1));
        EXPECT_EQ(count(from, "pelmark.report", "Process finished after"), 1u) << "delay " << delay;
        EXPECT_TRUE(file_bytes(first.output) == first_alone) << "delay " << delay;
        // Counting afresh keeps the first job's end from satisfying the wait for the second.
        from = hostemu::Host::instance().event_count();
        // No second SETPULLDOWN: paths, rate, timecode and field order must come from the one made
        // during the first job.
        ASSERT_EQ(start(*plugin, next), 1);
        ASSERT_TRUE(wait_for_ends(from, 1));
        plugin.reset();
        EXPECT_TRUE(file_bytes(next.output) == next_alone) << "delay " << delay;
    }
}

TEST(CarelessHost, CancelAndStartAgainAtOnceEndsEveryJob) {
    const Job job{copies_of_the_stream("cancel_loop_in.m2v", 8), media + "\\cancel_loop.m2v"};
    auto plugin = load();
    ASSERT_TRUE(plugin);
    const size_t from = hostemu::Host::instance().event_count();
    const int cycles = 30;
    int started = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        configure(*plugin, job);
        started += start(*plugin, job);
        // Pauses of 0 to 3 ms in turn move the cancel to different points of the job.
        Sleep(cycle % 4);
        plugin->call("CANCELPULLDOWN");
    }
    EXPECT_EQ(started, cycles);
    ASSERT_TRUE(wait_for_ends(from, cycles));
    // A cancelled job's report follows its timer item, so the reports are counted only once the
    // unload has waited for the worker.
    plugin.reset();
    EXPECT_EQ(count(from, "pelmark.pulldown_timer_off"), static_cast<size_t>(cycles));
    // Timing decides whether a job finishes or is cancelled, so only the sum is fixed: one ending
    // for each of the 30 jobs.
    EXPECT_EQ(count(from, "pelmark.report", "Process finished after") +
                  count(from, "pelmark.report", "Process canceled by user..."),
              static_cast<size_t>(cycles));
}

// A named pipe whose writer never writes, as the job's input: a cancel ends the job within a
// second, and the unload returns, with or without the cancel.
TEST(CarelessHost, AStillPipeGivesWayToACancelOrTheUnload) {
    for (bool cancel : {true, false}) {
        const std::string path = "\\\\.\\pipe\\pelmark_still";
        // Only one instance of the name may exist, so each round must close its handle before the
        // next creates the pipe.
        HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                         65536, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        auto plugin = load();
        ASSERT_TRUE(plugin);
        auto& host = hostemu::Host::instance();
        const size_t from = host.event_count();
        const Job job{path, media + "\\still_out.m2v"};
        ASSERT_EQ(configure(*plugin, job), 0);
        ASSERT_EQ(start(*plugin, job), 1);
        // The job may open the pipe before this call; ConnectNamedPipe then fails with
        // ERROR_PIPE_CONNECTED, which also means connected.
        ASSERT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
        Sleep(300);  // the worker now waits for bytes
        // Shows that the job is still running, so what ends it is the cancel or the unload.
        EXPECT_EQ(count(from, "pelmark.pulldown_timer_off"), 0u);
        if (cancel) {
            plugin->call("CANCELPULLDOWN");
            EXPECT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::seconds(1)))
                << "not ended within a second";
        }
        plugin.reset();  // returns once the worker has ended
        // Closed only after the unload: closing it sooner would give the job an end of input and
        // another way to finish.
        CloseHandle(server);
        EXPECT_EQ(count(from, "pelmark.pulldown_timer_off"), 1u);
        const auto events = host.events_since(from);
        std::string last;
        // "Start process..." is a report too, so the loop keeps the latest one.
        for (const auto& e : events)
            if (e.name == "pelmark.report") last = e.value;
        EXPECT_EQ(last, cancel ? "Process canceled by user..." : "Process stopped: the library was unloaded.");
    }
}

}  // namespace
