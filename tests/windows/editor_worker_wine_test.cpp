// pelmark32's worker thread on Windows: unloaded by its host while a job runs (the unload step,
// under the loader's lock, asks the worker to stop and waits for the event the worker sets as it
// leaves the library, so FreeLibrary returns once the job has ended and the library is gone),
// cancelled, and started again while it runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hostemu.h"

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

}  // namespace
