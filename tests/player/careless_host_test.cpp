// The players under a host that misbehaves the way real hosts do: it unloads libdarvion32 while a
// file plays, without closing it, and calls one player from two threads at once, never waiting
// for what it asked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "hostemu.h"

namespace {

using hostemu::Arg;

std::string media(const char* name) { return std::string(MEDIA_DIR) + "/" + name; }
const std::string library = std::string(PLUGIN_DIR) + "/libdarvion32.so";

// The parent stays single-threaded (it never loads the library itself), so that each case can
// run in a fork of it.
class CarelessHost : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new display::Server;
        ASSERT_TRUE(server->start(640, 480));
        client = new display::Client;
        ASSERT_TRUE(client->open()) << server->name();
        owner = client->make_window(0, 0, 400, 300);
    }
    static void TearDownTestSuite() {
        delete client;
        delete server;
    }
    static inline display::Server* server = nullptr;
    static inline display::Client* client = nullptr;
    static inline Window owner = 0;
};

struct UnloadCase {
    const char* name;
    const char* prefix;  // "DXV_" or "DXA_"
    const char* file;
    bool display;        // DISPLAY names the private server; else the variable is unset
    bool windowed;       // the video window is a child of the owner window
    int play_ms;         // how long it plays before the unload; 0: unload at once
};

// In the child: load, open, play, unload at once or after a while, outlive the unload, and exit
// as a host does. A hang is ended by the alarm; every step that fails has its own exit status.
[[noreturn]] void unload_while_playing(const UnloadCase& c, Window owner_window) {
    alarm(60);
    if (!c.display) unsetenv("DISPLAY");
    std::string error;
    auto plugin = hostemu::Plugin::load(library, error);
    if (!plugin) _exit(10);
    const std::string prefix = c.prefix;
    const int32_t owner_arg = c.windowed ? int32_t(owner_window) : 0;
    if (plugin->call(prefix + "OPEN", {media(c.file), owner_arg}) != 0) _exit(11);
    if (plugin->call(prefix + "PLAY") != 0) _exit(12);
    if (c.play_ms) std::this_thread::sleep_for(std::chrono::milliseconds(c.play_ms));
    plugin.reset();  // dlclose, the file still playing
    if (dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) _exit(13);  // not unloaded: nothing was tried
    // Anything the library left running would now run in unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::exit(0);
}

const UnloadCase unload_cases[] = {
    {"video_in_a_window", "DXV_", "halves_long.mkv", true, true, 0},
    {"video_in_a_window_after_a_while", "DXV_", "halves_long.mkv", true, true, 500},
    {"video_in_a_window_of_its_own", "DXV_", "halves_long.mkv", true, false, 300},
    {"video_without_a_display", "DXV_", "halves_long.mkv", false, false, 0},
    {"video_without_a_display_after_a_while", "DXV_", "halves_long.mkv", false, false, 500},
    {"audio", "DXA_", "halves_long.mkv", true, false, 0},
    {"audio_after_a_while", "DXA_", "halves_long.mkv", false, false, 500},
};

TEST_F(CarelessHost, UnloadWhileAFilePlaysExitsCleanly) {
    for (const UnloadCase& c : unload_cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            EXPECT_EXIT(unload_while_playing(c, owner), ::testing::ExitedWithCode(0), "");
        }
    }
}

// Both players open and playing, then the unload.
TEST_F(CarelessHost, UnloadWhileBothPlayersPlayExitsCleanly) {
    auto both = [] {
        alarm(60);
        std::string error;
        auto plugin = hostemu::Plugin::load(library, error);
        if (!plugin) _exit(10);
        if (plugin->call("DXV_OPEN", {media("halves_long.mkv"), int32_t(owner)}) != 0) _exit(11);
        if (plugin->call("DXA_OPEN", {media("halves_long.mkv"), 0}) != 0) _exit(11);
        if (plugin->call("DXV_PLAY") != 0 || plugin->call("DXA_PLAY") != 0) _exit(12);
        plugin.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::exit(0);
    };
    for (int round = 0; round < 3; ++round) EXPECT_EXIT(both(), ::testing::ExitedWithCode(0), "") << round;
}

// Ends the process when the hammering has not finished in time: a deadlock or a call that never
// returns. It measures nothing.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!done_changed_.wait_for(hold, std::chrono::minutes(5), [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

struct Step {
    const char* name;  // without the prefix
    std::vector<Arg> args = {};
};

// One player from two threads, each going round open, play, the readers, seek, pause, stop and
// close, started at different steps so that every call meets every other. Afterwards the player
// answers a plain sequence as ever.
void hammer(hostemu::Plugin& plugin, const std::string& prefix, const std::vector<Step>& steps) {
    std::atomic<int> odd_results{0};
    {
        Watchdog watchdog("two threads on one player");
        auto worker = [&](size_t first) {
            for (int round = 0; round < 12; ++round)
                for (size_t i = 0; i < steps.size(); ++i) {
                    const Step& s = steps[(first + i) % steps.size()];
                    int32_t r = plugin.call(prefix + s.name, s.args);
                    if (r != 0 && r != 1) ++odd_results;
                }
        };
        std::thread a(worker, 0), b(worker, steps.size() / 2);
        a.join();
        b.join();
    }
    EXPECT_EQ(odd_results.load(), 0);
    EXPECT_EQ(plugin.call(prefix + "OPEN", steps[0].args), 0);
    EXPECT_EQ(plugin.call(prefix + "STATE"), 0);
    const std::string var = prefix == "DXV_" ? "velmor.dxv_state" : "velmor.dxa_state";
    EXPECT_EQ(hostemu::Host::instance().variable(var), "Stopped");
    EXPECT_EQ(plugin.call(prefix + "CLOSE"), 0);
    EXPECT_EQ(plugin.call(prefix + "CLOSE"), 1);
}

// This one loads the library in the test's own process; it comes after the forking ones.
TEST_F(CarelessHost, TwoThreadsOnOnePlayer) {
    std::string error;
    auto plugin = hostemu::Plugin::load(library, error);
    ASSERT_TRUE(plugin) << error;
    const std::string file = media("halves.mkv");
    const int32_t window = int32_t(owner);
    hammer(*plugin, "DXV_",
           {{"OPEN", {file, window}}, {"PLAY"}, {"GETPOS"}, {"STATE"}, {"PUTWINDOW", {0, 0, 200, 150}},
            {"PAUSE"}, {"SETPOS", {1}}, {"GETDUR"}, {"GETSIZE"}, {"FULLSCREEN", {1}}, {"FULLSCREEN", {0}},
            {"OPENWINDOW", {window}}, {"STOP"}, {"CLOSE"}});
    hammer(*plugin, "DXA_",
           {{"OPEN", {file, 0}}, {"PLAY"}, {"GETPOS"}, {"STATE"}, {"SETVOLUME", {-600}}, {"PAUSE"},
            {"SETPOS", {1}}, {"GETDUR"}, {"GETVOLUME"}, {"STOP"}, {"CLOSE"}});
}

}  // namespace
