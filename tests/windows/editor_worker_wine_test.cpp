// Over 400 lines: the unload cases share one loaded DLL and its event log, which a split would copy.
// pelmark32's worker thread on Windows: unloaded by its host while a job runs (the unload step,
// under the loader's lock, asks the worker to stop and waits for the event the worker sets as it
// leaves the library, so FreeLibrary returns once the job has ended and the library is gone),
// cancelled, and started again while it runs.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "files.h"
#include "hostemu.h"
#include "worker_scenarios.h"

namespace {

using namespace std::chrono_literals;

const std::string dll = std::string(PLUGIN_DIR) + "\\pelmark32.dll";
const std::string media = MEDIA_DIR;
const auto hang_guard = 60s;

// The loader's lock, from the process environment block (at fs:0x30; the lock's field is at 0xA0).
CRITICAL_SECTION* loader_lock() {
    char* peb;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    return *reinterpret_cast<CRITICAL_SECTION**>(peb + 0xA0);
}

// True once another thread holds the loader's lock; false when the hang guard runs out.
bool loader_lock_taken_elsewhere() {
    for (auto until = std::chrono::steady_clock::now() + hang_guard; std::chrono::steady_clock::now() < until;
         Sleep(1)) {
        if (!TryEnterCriticalSection(loader_lock())) return true;
        LeaveCriticalSection(loader_lock());
    }
    return false;
}

class EditorUnload : public ::testing::Test {
protected:
    void SetUp() override {
        hostemu::Host::instance().clear();
        hostemu::Host::instance().set_listener(nullptr);
        gate_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        main_thread_ = GetCurrentThreadId();
    }
    void TearDown() override {
        SetEvent(gate_);
        hostemu::Host::instance().set_listener(nullptr);
        CloseHandle(gate_);
    }
    // Holds the worker inside the host's set_variable of "pelmark.pm_fsize" until released.
    void hold_worker_at_open() {
        HANDLE gate = gate_;
        DWORD main = main_thread_;
        hostemu::Host::instance().set_listener([gate, main](const hostemu::Event& e) {
            if (e.name == "pelmark.pm_fsize" && GetCurrentThreadId() != main) WaitForSingleObject(gate, INFINITE);
        });
    }
    HANDLE gate_ = nullptr;
    DWORD main_thread_ = 0;
};

DWORD WINAPI unload(LPVOID plugin) {
    delete static_cast<hostemu::Plugin*>(plugin);  // FreeLibrary
    return 0;
}

TEST_F(EditorUnload, UnloadWhileAJobRunsEndsTheJobThenReturns) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    std::string out = media + "\\unload_out.m2v";
    hold_worker_at_open();
    ASSERT_EQ(plugin->call("SETPULLDOWN", {media + "\\prog.m2v", out, "29.97", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    // The worker is held inside the host; the host unloads the library from another thread and,
    // once the loader is busy with it, lets the worker go on.
    HANDLE unloader = CreateThread(nullptr, 0, unload, plugin.release(), 0, nullptr);
    ASSERT_TRUE(unloader);
    EXPECT_TRUE(loader_lock_taken_elsewhere());
    SetEvent(gate_);
    ASSERT_EQ(WaitForSingleObject(unloader, 60000), WAIT_OBJECT_0) << "FreeLibrary did not return";
    CloseHandle(unloader);
    // FreeLibrary returned after the worker had ended: the library is gone and the job reported.
    EXPECT_FALSE(GetModuleHandleA("pelmark32.dll"));
    auto events = host.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "pelmark.pulldown_timer_off");
    std::string last_report;
    for (const auto& e : events)
        if (e.name == "pelmark.report") last_report = e.value;
    // Stopped at its next block read, unless it had already finished the short stream.
    EXPECT_TRUE(last_report == "Process stopped: the library was unloaded." ||
                last_report.rfind("Process finished after", 0) == 0)
        << last_report;
    RecordProperty("ending", last_report);
}

// The host unloads right after DOPULLDOWN, before the worker has done anything. Repeated, as the
// worker may then be anywhere in its first steps.
TEST_F(EditorUnload, UnloadRightAfterTheStartReturnsOnceTheJobHasEnded) {
    auto& host = hostemu::Host::instance();
    for (int round = 0; round < 20; ++round) {
        std::string error;
        auto plugin = hostemu::Plugin::load(dll, error);
        ASSERT_TRUE(plugin) << error;
        size_t from = host.event_count();
        ASSERT_EQ(plugin->call("SETPULLDOWN", {media + "\\prog.m2v", media + "\\unload_soon.m2v", "25", 0, 0, 0, 0, 0}),
                  0);
        ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
        HANDLE unloader = CreateThread(nullptr, 0, unload, plugin.release(), 0, nullptr);
        ASSERT_TRUE(unloader);
        ASSERT_EQ(WaitForSingleObject(unloader, 60000), WAIT_OBJECT_0) << "FreeLibrary did not return, round " << round;
        CloseHandle(unloader);
        EXPECT_FALSE(GetModuleHandleA("pelmark32.dll"));
        auto events = host.events_since(from);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "pelmark.pulldown_timer_off") << "round " << round;
    }
}

// A cancel request made while the worker is held is seen at its first poll. Both files are closed
// before the host hears of it: on Windows an open file could not be deleted.
TEST_F(EditorUnload, CancelEndsTheJobWithBothFilesClosed) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    std::string in = media + "\\cancel_in.m2v", out = media + "\\cancel_out.m2v";
    ASSERT_TRUE(CopyFileA((media + "\\prog.m2v").c_str(), in.c_str(), FALSE));
    bool deleted_in = false, deleted_out = false;
    HANDLE gate = gate_;
    DWORD main = main_thread_;
    host.set_listener([&, gate, main](const hostemu::Event& e) {
        if (GetCurrentThreadId() == main) return;
        if (e.name == "pelmark.pm_fsize") WaitForSingleObject(gate, INFINITE);
        if (e.name == "pelmark.pulldown_timer_off") {
            deleted_in = DeleteFileA(in.c_str());
            deleted_out = DeleteFileA(out.c_str());
        }
    });
    ASSERT_EQ(plugin->call("SETPULLDOWN", {in, out, "25", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    EXPECT_EQ(plugin->call("CANCELPULLDOWN", {}), 0);
    SetEvent(gate_);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", 0, hang_guard));
    plugin.reset();  // waits for the worker's last report
    auto events = host.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3].name, "pelmark.pulldown_timer_off");
    EXPECT_EQ(events[events.size() - 2].value, "Process canceled by user...");
    EXPECT_EQ(events[events.size() - 1].name, "pelmark.pulldown_call");
    EXPECT_TRUE(deleted_in) << "the input was still open";
    EXPECT_TRUE(deleted_out) << "the output was still open";
}

struct Restart {
    hostemu::Plugin* plugin;
    int32_t result;
};

DWORD WINAPI start_again(LPVOID p) {
    auto* r = static_cast<Restart*>(p);
    r->result = r->plugin->call("DOPULLDOWN", {0, 0, 0});
    return 0;
}

// DOPULLDOWN while a worker runs waits for that worker's end before it starts the next one.
TEST_F(EditorUnload, StartWhileAWorkerRunsWaitsForItsEnd) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    hold_worker_at_open();
    ASSERT_EQ(plugin->call("SETPULLDOWN", {media + "\\prog.m2v", media + "\\restart.m2v", "25", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    Restart restart{plugin.get(), -1};
    HANDLE starter = CreateThread(nullptr, 0, start_again, &restart, 0, nullptr);
    ASSERT_TRUE(starter);
    // The first worker is still held: a start that does not wait returns at once. (A slow machine
    // can only make this check pass, never fail.)
    EXPECT_EQ(WaitForSingleObject(starter, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(gate_);
    ASSERT_EQ(WaitForSingleObject(starter, 60000), WAIT_OBJECT_0);
    CloseHandle(starter);
    EXPECT_EQ(restart.result, 1);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", 0, hang_guard));
    size_t first_end = 0;
    while (host.events()[first_end].name != "pelmark.pulldown_timer_off") ++first_end;
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", first_end + 1, hang_guard));
    // Two whole jobs, one after the other: the second starts after the first has ended.
    auto events = host.events();
    std::vector<std::string> reports;
    for (const auto& e : events)
        if (e.name == "pelmark.report" || e.name == "pelmark.pulldown_timer_off")
            reports.push_back(e.value.empty() ? e.name : e.value.substr(0, 16));
    EXPECT_EQ(reports, (std::vector<std::string>{"Start process...", "Process finished", "pelmark.pulldown_timer_off",
                                                 "Start process...", "Process finished", "pelmark.pulldown_timer_off"}));
    plugin.reset();
    EXPECT_FALSE(GetModuleHandleA("pelmark32.dll"));
}

// The test stream several times over, as one stream: each copy's closing end code is left out.
std::vector<unsigned char> copies_of_the_stream(int copies) {
    const std::vector<unsigned char> one = support::read_file(media + "\\prog.m2v");
    if (one.empty()) return {};
    std::vector<unsigned char> all;
    for (int i = 0; i < copies; ++i) all.insert(all.end(), one.begin(), one.end() - (i + 1 < copies ? 4 : 0));
    return all;
}

// A named pipe as the job's input, fed by the test in steps. One instance is created ahead, so that
// the next job finds one to open as soon as it starts.
class FedPipe {
public:
    explicit FedPipe(const std::string& name) : path_("\\\\.\\pipe\\" + name) { next_ = make(); }
    ~FedPipe() {
        close();
        if (next_ != INVALID_HANDLE_VALUE) CloseHandle(next_);
    }
    const std::string& path() const { return path_; }
    // Waits until the next job has opened the pipe, then sets up an instance for the job after it.
    bool connect() {
        close();
        current_ = next_;
        if (!ConnectNamedPipe(current_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return false;
        next_ = make();
        return true;
    }
    // Writes bytes [from, to) in steps of 4 KB; where it stopped, at an earlier place if the job
    // closed its end.
    size_t feed(const std::vector<unsigned char>& bytes, size_t from, size_t to) {
        while (from < to) {
            DWORD n = static_cast<DWORD>(std::min<size_t>(4096, to - from)), done = 0;
            if (!WriteFile(current_, bytes.data() + from, n, &done, nullptr) || done == 0) {
                last_error = GetLastError();
                break;
            }
            from += done;
        }
        return from;
    }
    DWORD last_error = 0;  // of the write that stopped a feed
    // The writer's end closed: the job reads to the last byte, then meets the end of its input.
    void close() {
        if (current_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(current_);
        current_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE make() const {
        return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 65536, 65536, 0,
                                nullptr);
    }
    std::string path_;
    HANDLE current_ = INVALID_HANDLE_VALUE;
    HANDLE next_ = INVALID_HANDLE_VALUE;
};


struct Start {
    hostemu::Plugin* plugin;
    std::vector<hostemu::Arg> args;
    int32_t result = -1;
    size_t events_at_return = 0;
};
DWORD WINAPI start_with(LPVOID p) {
    auto* s = static_cast<Start*>(p);
    s->result = s->plugin->call("DOPULLDOWN", s->args);
    s->events_at_return = hostemu::Host::instance().event_count();
    return 0;
}

// The time a second DOPULLDOWN takes to reach its wait for the running worker.
const DWORD reach_the_wait_ms = static_cast<DWORD>(worker_scenarios::reach_the_wait.count());

// A start made while a job reads a slowly fed pipe waits before it touches the job: the running job
// keeps its settings to its end, and the next job runs with the new arguments.
TEST_F(EditorUnload, StartWhileAJobRunsLeavesItsSettingsAlone) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const auto input = copies_of_the_stream(3);
    ASSERT_FALSE(input.empty());
    FedPipe pipe("pelmark_settings");
    const std::string out = media + "\\pipe_settings.m2v";
    // The first job's output, read as it ends: the next job opens the file for itself at once.
    std::vector<unsigned char> first_output;
    std::string first_report;
    HANDLE first_read = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    host.set_listener([&](const hostemu::Event& e) {
        if (WaitForSingleObject(first_read, 0) == WAIT_OBJECT_0) return;
        if (e.name == "pelmark.report") first_report = e.value;
        if (e.name == "pelmark.pulldown_timer_off") {
            first_output = support::read_file(out);
            SetEvent(first_read);
        }
    });
    const worker_scenarios::SettingsChange change;
    ASSERT_EQ(plugin->call("SETPULLDOWN", {pipe.path(), out, change.rate, 0, 0, change.timecode, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    ASSERT_TRUE(pipe.connect());
    const size_t half = input.size() / 2;
    ASSERT_EQ(pipe.feed(input, 0, half), half) << "pipe error " << pipe.last_error;
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", 0, hang_guard));  // "Start process..."

    Start second{plugin.get(), {change.drop, change.aspect, 0}};
    HANDLE starter = CreateThread(nullptr, 0, start_with, &second, 0, nullptr);
    ASSERT_TRUE(starter);
    EXPECT_EQ(WaitForSingleObject(starter, reach_the_wait_ms), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(pipe.feed(input, half, input.size()), input.size());
    pipe.close();
    ASSERT_EQ(WaitForSingleObject(first_read, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(first_report.rfind("Process finished after  ", 0), 0u) << first_report;

    // The second job reads the pipe once more, with drop frame and aspect code 3.
    const size_t second_from = host.event_count();
    ASSERT_TRUE(pipe.connect());
    EXPECT_EQ(pipe.feed(input, 0, input.size()), input.size());
    pipe.close();
    ASSERT_EQ(WaitForSingleObject(starter, 60000), WAIT_OBJECT_0);
    CloseHandle(starter);
    EXPECT_EQ(second.result, 1);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", second_from, hang_guard));
    worker_scenarios::expect_first_kept_then_next_changed(input, first_output, support::read_file(out));
    host.set_listener(nullptr);
    CloseHandle(first_read);
    plugin.reset();
}

// A cancel made just before a start reaches the running job even while it waits in a read of its
// pipe: the job ends without another byte. The start waited for that end, and the next job does
// not see the request.
TEST_F(EditorUnload, CancelJustBeforeAStartEndsTheRunningJobEarly) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const auto input = copies_of_the_stream(6);
    ASSERT_FALSE(input.empty());
    FedPipe pipe("pelmark_cancel");
    const std::string out = media + "\\pipe_cancel.m2v";
    const size_t from = host.event_count();
    ASSERT_EQ(plugin->call("SETPULLDOWN", {pipe.path(), out, "29.97", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    ASSERT_TRUE(pipe.connect());
    const size_t first_part = worker_scenarios::fed_before_the_cancel;
    ASSERT_EQ(pipe.feed(input, 0, first_part), first_part) << "pipe error " << pipe.last_error;
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, hang_guard));  // "Start process..."
    // A cancel seen before the worker waits for more input would end the job at once, and the
    // start would rightly not wait.
    ASSERT_TRUE(worker_scenarios::wait_until_blocked(*plugin, first_part));

    EXPECT_EQ(plugin->call("CANCELPULLDOWN", {}), 0);
    Start second{plugin.get(), {0, 0, 0}};
    HANDLE starter = CreateThread(nullptr, 0, start_with, &second, 0, nullptr);
    ASSERT_TRUE(starter);
    // Nothing more is fed.
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, hang_guard));
    pipe.close();
    const auto cancelled = worker_scenarios::cancelled_events();
    const auto seen = worker_scenarios::wait_for_job_events(from, cancelled.size());
    ASSERT_GE(seen.size(), cancelled.size());
    EXPECT_EQ(std::vector<hostemu::Event>(seen.begin(), seen.begin() + cancelled.size()), cancelled);

    // The second job reads the pipe's next instance.
    const size_t second_from = host.event_count();
    ASSERT_TRUE(pipe.connect());
    const auto one = copies_of_the_stream(1);
    EXPECT_EQ(pipe.feed(one, 0, one.size()), one.size());
    pipe.close();
    ASSERT_EQ(WaitForSingleObject(starter, 60000), WAIT_OBJECT_0);
    CloseHandle(starter);
    EXPECT_EQ(second.result, 1);
    EXPECT_GT(second.events_at_return, from + 3) << "the start did not wait for the running job";
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", second_from, hang_guard));
    auto events = host.events_since(second_from);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3].value.rfind("Process finished after  ", 0), 0u) << events[events.size() - 3].value;
    plugin.reset();
}

TEST_F(EditorUnload, AfterAJobTheLibraryUnloadsAtOnceAndLoadsAgain) {
    for (int round = 0; round < 2; ++round) {
        std::string error;
        auto plugin = hostemu::Plugin::load(dll, error);
        ASSERT_TRUE(plugin) << error;
        size_t from = hostemu::Host::instance().event_count();
        std::string out = media + "\\unload_again.m2v";
        ASSERT_EQ(plugin->call("SETPULLDOWN", {media + "\\prog.m2v", out, "23.976", 0, 0, 0, 0, 0}), 0);
        ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
        ASSERT_TRUE(hostemu::Host::instance().wait_for_item("pelmark.pulldown_timer_off", from, hang_guard));
        plugin.reset();
        EXPECT_FALSE(GetModuleHandleA("pelmark32.dll")) << "round " << round;
        WIN32_FILE_ATTRIBUTE_DATA in{}, written{};
        ASSERT_TRUE(GetFileAttributesExA((media + "\\prog.m2v").c_str(), GetFileExInfoStandard, &in));
        ASSERT_TRUE(GetFileAttributesExA(out.c_str(), GetFileExInfoStandard, &written));
        // The stream ends with a sequence end code: the copy is as long as the input.
        EXPECT_EQ(written.nFileSizeLow, in.nFileSizeLow);
    }
}

// The process's address space in use (reserved or committed: a thread's stack is reserved whole)
// and its threads.
worker_scenarios::Usage usage() {
    worker_scenarios::Usage u;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State != MEM_FREE) u.virtual_bytes += region.RegionSize;
        if (region.RegionSize == 0) break;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return u;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++u.threads;
    CloseHandle(snapshot);
    return u;
}

TEST_F(EditorUnload, JobsStartedFromTheTimerItemEachRunOnceTheOneBeforeHasReturned) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll, error);
    ASSERT_TRUE(plugin) << error;
    const worker_scenarios::Chain chain;
    const std::string in = media + "\\prog.m2v", out = media + "\\chained.m2v";
    const auto r = worker_scenarios::run_chain(*plugin, in, out, chain, usage);
    worker_scenarios::expect_chain_ran(r, chain);
    plugin.reset();
    EXPECT_FALSE(GetModuleHandleA("pelmark32.dll"));
    EXPECT_EQ(support::read_file(out).size(), support::read_file(in).size());
    std::printf("after %d jobs: %llu bytes, %d threads; after %d: %llu bytes, %d threads\n", chain.settled_after,
                static_cast<unsigned long long>(r.settled.virtual_bytes), r.settled.threads, chain.jobs,
                static_cast<unsigned long long>(r.after_all.virtual_bytes), r.after_all.threads);
}

}  // namespace
