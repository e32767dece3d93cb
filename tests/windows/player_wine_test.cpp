// The video and audio players of the DLLs against Wine's real filter graph (Wine decodes
// through GStreamer). What Wine answers differently from Windows is noted where it is tested.
// Seeks are made while stopped, and the video file has no sound: Wine stops reporting completion
// of a file with both audio and video after a seek while running or paused.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "wine_media.h"

namespace {

using namespace wine_media;

// Polls a state export until it reads the wanted state; the bound is a hang guard only.
bool reaches(hostemu::Plugin& p, const char* fn, const char* variable, const std::string& wanted) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until; Sleep(20))
        if (value(p, fn, variable) == wanted) return true;
    return false;
}

TEST_F(Media, VideoPlayerOpensSeeksWhileStoppedAndPlaysToTheEnd) {
    auto& p = *darvion;
    EXPECT_EQ(p.call("DXV_OPEN", {media + "video.avi", 0}), 0);
    EXPECT_EQ(value(p, "DXV_STATE", "velmor.dxv_state"), "Stopped");
    EXPECT_EQ(value(p, "DXV_GETDUR", "velmor.dxv_dur"), "2.000000");
    int32_t r;
    auto size = run(p, "DXV_GETSIZE", {}, r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(size, (std::vector<std::string>{"velmor.dxv_width=0", "velmor.dxv_height=0", "velmor.dxv_hasvideo=0",
                                              "velmor.dxv_hasvideo=1", "velmor.dxv_width=320",
                                              "velmor.dxv_height=240"}));
    // Seek while stopped: Wine reads the position back exactly.
    EXPECT_EQ(p.call("DXV_SETPOS", {1}), 0);
    EXPECT_EQ(value(p, "DXV_GETPOS", "velmor.dxv_pos"), "1.000000");
    EXPECT_EQ(p.call("DXV_SETPOS", {0}), 0);
    EXPECT_EQ(p.call("DXV_PLAY", {}), 0);
    EXPECT_TRUE(reaches(p, "DXV_STATE", "velmor.dxv_state", "Ended"));
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 1);
    EXPECT_EQ(p.call("DXV_PLAY", {}), 1);
}

TEST_F(Media, VideoPlayerRefusesWhatCannotBeRendered) {
    auto& p = *darvion;
    EXPECT_EQ(p.call("DXV_OPEN", {media + "video.avi", 0}), 0);
    // A failed open closes the file that was open before.
    EXPECT_EQ(p.call("DXV_OPEN", {media + "junk.txt", 0}), 1);
    EXPECT_EQ(p.call("DXV_STATE", {}), 1);
    EXPECT_EQ(p.call("DXV_OPEN", {media + "absent.avi", 0}), 1);
    EXPECT_EQ(p.call("DXV_OPENWINDOW", {1}), 1);
}

// Opened without an owner, then attached: the video window becomes a visible child of the owner
// with exactly the child and visible styles and the player's caption. Windows work under Wine's
// null display driver.
TEST_F(Media, VideoWindowBecomesAVisibleChildOfTheOwner) {
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(owner);
    ShowWindow(owner, SW_SHOW);
    auto& p = *darvion;
    ASSERT_EQ(p.call("DXV_OPEN", {media + "video.avi", 0}), 0);
    EXPECT_FALSE(FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD"));
    ASSERT_EQ(p.call("DXV_OPENWINDOW", {static_cast<int32_t>(reinterpret_cast<intptr_t>(owner))}), 0);
    HWND child = FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD");
    ASSERT_TRUE(child);
    EXPECT_EQ(GetParent(child), owner);
    const DWORD kinds = WS_CHILD | WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)) & kinds, static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_EQ(p.call("DXV_PUTWINDOW", {10, 20, 160, 120}), 0);
    RECT rc{};
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&rc), 2);
    EXPECT_EQ(rc.left, 10);
    EXPECT_EQ(rc.top, 20);
    EXPECT_EQ(rc.right - rc.left, 160);
    EXPECT_EQ(rc.bottom - rc.top, 120);
    EXPECT_EQ(p.call("DXV_FULLSCREEN", {2}), 0);
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
    // The graph took its window with it.
    EXPECT_FALSE(IsWindow(child));
    DestroyWindow(owner);
}

TEST_F(Media, AudioPlayerVolumeRoundTripsAndOutOfRangeIsRefused) {
    auto& p = *darvion;
    ASSERT_EQ(p.call("DXA_OPEN", {media + "tone.wav", 0}), 0);
    for (int32_t v : {0, -1, -2500, -9999, -10000}) {
        EXPECT_EQ(p.call("DXA_SETVOLUME", {v}), 0) << v;
        EXPECT_EQ(value(p, "DXA_GETVOLUME", "velmor.dxa_volume"), std::to_string(v));
    }
    for (int32_t v : {1, -10001}) EXPECT_EQ(p.call("DXA_SETVOLUME", {v}), 1) << v;
    EXPECT_EQ(value(p, "DXA_GETVOLUME", "velmor.dxa_volume"), "-10000");
    EXPECT_EQ(p.call("DXA_CLOSE", {}), 0);
    EXPECT_EQ(p.call("DXA_GETVOLUME", {}), 1);
}

TEST_F(Media, AudioPlayerSeeksWhileStoppedAndPlaysToTheEnd) {
    auto& p = *darvion;
    for (const char* file : {"tone.wav", "tone.mp3"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(p.call("DXA_OPEN", {media + file, 0}), 0);
        EXPECT_EQ(value(p, "DXA_STATE", "velmor.dxa_state"), "Stopped");
        EXPECT_EQ(p.call("DXA_SETPOS", {1}), 0);
        EXPECT_EQ(value(p, "DXA_GETPOS", "velmor.dxa_pos"), "1.000000");
        EXPECT_EQ(p.call("DXA_SETPOS", {0}), 0);
        EXPECT_EQ(p.call("DXA_PLAY", {}), 0);
        EXPECT_TRUE(reaches(p, "DXA_STATE", "velmor.dxa_state", "Ended"));
        EXPECT_EQ(p.call("DXA_CLOSE", {}), 0);
    }
}

// The material users have, in a window: interlaced both field orders, soft 3:2 pull-down (the
// editor's own output and mpeg2enc's), PAL 16:9, odd sizes, 1080i, an MPEG program stream,
// interlaced H.264 and a size change.
// Every rectangle and full screen leave a player that plays to the end. (Wine draws nothing
// with its null display driver, so the picture itself is checked on Linux.)
TEST_F(Media, VideoPlayerPlaysInterlacedAndSoftTelecinedMaterialInAWindow) {
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(owner);
    ShowWindow(owner, SW_SHOW);
    const struct {
        const char* file;
        int width, height;
    } cases[] = {
        {"interlaced_tff.m2v", 352, 480}, {"interlaced_bff.m2v", 352, 480}, {"editor_32.m2v", 352, 480},
        {"mpeg2enc_32.m2v", 352, 480},    {"pal_wide.m2v", 720, 576},       {"odd_718x478.m2v", 718, 478},
        {"hd_1080i.m2v", 1920, 1080},     {"program.mpg", 352, 480},        {"interlaced_h264.mkv", 352, 480},
        {"tiny_16x16.m2v", 16, 16},       {"portrait.m2v", 240, 720},
        {"size_change.m2v", 0, 0},  // its size is tested apart, below
    };
    auto& p = *darvion;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = media + "table\\" + c.file;
        if (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            ADD_FAILURE() << "not made: " << file;  // the editor's file needs the Linux build's host
            continue;
        }
        ASSERT_EQ(p.call("DXV_OPEN", {file, static_cast<int32_t>(reinterpret_cast<intptr_t>(owner))}), 0);
        EXPECT_TRUE(FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD"));
        ASSERT_EQ(p.call("DXV_GETSIZE", {}), 0);
        auto& host = hostemu::Host::instance();
        if (c.width) {
            EXPECT_EQ(host.variable("velmor.dxv_width"), std::to_string(c.width));
            EXPECT_EQ(host.variable("velmor.dxv_height"), std::to_string(c.height));
        }
        const int w = std::atoi(host.variable("velmor.dxv_width").c_str());
        const int h = std::atoi(host.variable("velmor.dxv_height").c_str());
        for (const auto& [function, args] : std::vector<std::pair<const char*, std::vector<int32_t>>>{
                 {"DXV_PUTWINDOW", {0, 0, 320, 240}},
                 {"DXV_PUTSOURCE", {0, 0, w, h - 1}},
                 {"DXV_PUTSOURCE", {w - 1, h - 1, 1, 1}},
                 {"DXV_PUTDESTIN", {0, 0, 1, 1}},
                 {"DXV_PUTDESTIN", {0, 0, 320, 1}},
                 {"DXV_PUTWINDOW", {0, 0, 0, 0}},
                 {"DXV_PUTSOURCE", {0, 0, w, h}},
                 {"DXV_PUTDESTIN", {0, 0, 320, 240}},
                 {"DXV_PUTWINDOW", {0, 0, 320, 240}}})
            EXPECT_EQ(p.call(function, std::vector<hostemu::Arg>(args.begin(), args.end())), 0) << function;
        EXPECT_EQ(value(p, "DXV_STATE", "velmor.dxv_state"), "Stopped");
        // Seeks while stopped (see the head of this file); the 1080i file lasts half a second, so
        // its seek goes past the end.
        EXPECT_EQ(p.call("DXV_SETPOS", {1}), 0);
        if (c.height != 1080) {
            EXPECT_EQ(value(p, "DXV_GETPOS", "velmor.dxv_pos"), "1.000000");
        }
        EXPECT_EQ(p.call("DXV_SETPOS", {0}), 0);
        EXPECT_EQ(p.call("DXV_PLAY", {}), 0);
        EXPECT_EQ(p.call("DXV_FULLSCREEN", {1}), 0);
        EXPECT_EQ(p.call("DXV_FULLSCREEN", {0}), 0);
        EXPECT_TRUE(reaches(p, "DXV_STATE", "velmor.dxv_state", "Ended"));
        EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
    }
    DestroyWindow(owner);
}

// Expected to fail under Wine, run on its own by a test that expects its failure: a stream whose
// picture size changes in the middle (352x480, then 176x144) reads as the last size, where the
// graph's native size is the one it was connected with. It plays to the end all the same.
TEST_F(Media, DISABLED_SizeChangingStreamReportsItsFirstSize) {
    auto& p = *darvion;
    ASSERT_EQ(p.call("DXV_OPEN", {media + "table\\size_change.m2v", 0}), 0);
    ASSERT_EQ(p.call("DXV_GETSIZE", {}), 0);
    EXPECT_EQ(hostemu::Host::instance().variable("velmor.dxv_width"), "352");
    EXPECT_EQ(hostemu::Host::instance().variable("velmor.dxv_height"), "480");
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
}

// The probe builds a graph of its own, with its own COM initialisation, while a player holds one.
TEST_F(Media, ProbeWhileAPlayerIsOpenLeavesThePlayerAlone) {
    auto& p = *darvion;
    ASSERT_EQ(p.call("DXV_OPEN", {media + "video.avi", 0}), 0);
    int32_t r = -1;
    auto seen = finals(run(p, "DX_GETINFO", {media + "tone.wav"}, r));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(seen["velmor.dx_hasaudio"], "1");
    EXPECT_EQ(seen["velmor.dx_dur"], "1.000000");
    EXPECT_EQ(value(p, "DXV_GETDUR", "velmor.dxv_dur"), "2.000000");
    EXPECT_EQ(p.call("DXV_SETPOS", {1}), 0);
    EXPECT_EQ(value(p, "DXV_GETPOS", "velmor.dxv_pos"), "1.000000");
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
}

// Both graphs at once, each with its own COM initialisation on the host's thread.
TEST_F(Media, VideoAndAudioGraphsPlayTogetherAndCloseApart) {
    auto& p = *darvion;
    ASSERT_EQ(p.call("DXV_OPEN", {media + "video.avi", 0}), 0);
    ASSERT_EQ(p.call("DXA_OPEN", {media + "tone.wav", 0}), 0);
    EXPECT_EQ(p.call("DXV_PLAY", {}), 0);
    EXPECT_EQ(p.call("DXA_PLAY", {}), 0);
    EXPECT_TRUE(reaches(p, "DXA_STATE", "velmor.dxa_state", "Ended"));
    EXPECT_EQ(p.call("DXA_CLOSE", {}), 0);
    // The video graph is untouched by the audio graph's release.
    EXPECT_TRUE(reaches(p, "DXV_STATE", "velmor.dxv_state", "Ended"));
    EXPECT_EQ(value(p, "DXV_GETDUR", "velmor.dxv_dur"), "2.000000");
    EXPECT_EQ(p.call("DXV_CLOSE", {}), 0);
}

// Ends the process when FreeLibrary or what follows never returns. It measures nothing.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              for (int i = 0; i < 1200 && !done_; ++i) Sleep(100);
              if (done_) return;
              std::fprintf(stderr, "watchdog: the unload while playing did not end\n");
              std::fflush(stderr);
              TerminateProcess(GetCurrentProcess(), 3);
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The owner's thread handles its window messages for a while, as a desktop host does.
void pump_messages(int ms) {
    for (int waited = 0; waited < ms; waited += 10, Sleep(10))
        for (MSG msg; PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);) DispatchMessageA(&msg);
}

// A host that frees the DLL while both players play, the video in a child window of its own,
// without closing them. The detach runs under the loader lock: FreeLibrary returns, the graphs
// end (the video window goes), the process goes on, and the DLL loaded again plays as ever. A
// copy of the DLL under a name of its own is a module of its own, whatever else this process
// has loaded.
TEST(CarelessHost, FreeLibraryWhileBothPlayersPlayEndsThemAndThePlayersWorkAgain) {
    Watchdog watchdog;
    char folder[MAX_PATH];
    ASSERT_TRUE(GetTempPathA(MAX_PATH, folder));
    const std::string copy = std::string(folder) + "darvion32_freed_while_playing.dll";
    ASSERT_TRUE(CopyFileA((std::string(PLUGIN_DIR) + "\\darvion32.dll").c_str(), copy.c_str(), FALSE));
    HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(owner);
    ShowWindow(owner, SW_SHOW);
    const int32_t owner_arg = static_cast<int32_t>(reinterpret_cast<intptr_t>(owner));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        auto p = hostemu::Plugin::load(copy, error);
        ASSERT_TRUE(p) << error;
        ASSERT_EQ(p->call("DXV_OPEN", {media + "video.avi", owner_arg}), 0);
        ASSERT_EQ(p->call("DXA_OPEN", {media + "tone.wav", 0}), 0);
        ASSERT_EQ(p->call("DXV_PLAY", {}), 0);
        ASSERT_EQ(p->call("DXA_PLAY", {}), 0);
        ASSERT_TRUE(FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD"));
        Sleep(round * 200);
        p.reset();  // FreeLibrary
        EXPECT_FALSE(GetModuleHandleA(copy.c_str()));
        // The video window goes with its graph; the bound is a hang guard only.
        for (int waited = 0; waited < 30000 && FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD"); waited += 100)
            pump_messages(100);
        EXPECT_FALSE(FindWindowExA(owner, nullptr, nullptr, "QUILMO CHILD"));
    }
    std::string error;
    auto p = hostemu::Plugin::load(copy, error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->call("DXV_OPEN", {media + "video.avi", owner_arg}), 0);
    EXPECT_EQ(p->call("DXV_PLAY", {}), 0);
    EXPECT_TRUE(reaches(*p, "DXV_STATE", "velmor.dxv_state", "Ended"));
    EXPECT_EQ(p->call("DXV_CLOSE", {}), 0);
    p.reset();
    DestroyWindow(owner);
    DeleteFileA(copy.c_str());
}

}  // namespace
