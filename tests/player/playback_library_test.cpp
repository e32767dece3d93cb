// Over 400 lines: the playback cases share one X server, one loaded library and its fixture.
// The players as the host sees them: libdarvion32 loaded through the binding, playing real files
// on GStreamer, with the video drawn on a private X server.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "on_screen.h"
#include "shell.h"

namespace {

using hostemu::Arg;

std::string media(const char* name) { return std::string(MEDIA_DIR) + "/" + name; }

using support::run;

double ffprobe_duration(const std::string& file) {
    return std::atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str());
}

// What the two players share, by export prefix.
struct Player {
    const char* prefix;  // "DXV_" or "DXA_"
    const char* var;     // "velmor.dxv_" or "velmor.dxa_"
};
const Player video{"DXV_", "velmor.dxv_"};
const Player audio{"DXA_", "velmor.dxa_"};

class Playback : public on_screen::Suite<800, 600> {
protected:
    void TearDown() override {
        plugin->call("DXV_CLOSE");
        plugin->call("DXA_CLOSE");
    }

    static int32_t call(const Player& p, const char* name, const std::vector<Arg>& args = {}) {
        return plugin->call(std::string(p.prefix) + name, args);
    }
    static std::string read(const Player& p, const char* function, const char* variable) {
        EXPECT_EQ(call(p, function), 0) << function;
        return hostemu::Host::instance().variable(std::string(p.var) + variable);
    }
    static std::string state(const Player& p) { return read(p, "STATE", "state"); }
    static double seconds(const Player& p, const char* function, const char* variable) {
        return std::atof(read(p, function, variable).c_str());
    }
    // Polls the state until it reads `wanted`; the limit is only a guard against a hang.
    static bool wait_for_state(const Player& p, const std::string& wanted) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (state(p) == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

};

using on_screen::near;
const display::Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0};

TEST_F(Playback, OpensStoppedPlaysAndEndsAtTheEndOfTheFile) {
    const struct {
        const Player* player;
        const char* file;
    } cases[] = {{&video, "halves.mkv"}, {&audio, "tone.wav"},   {&video, "tone.wav"},
                 {&audio, "halves.mkv"}, {&video, "program.mpg"}, {&audio, "program.mpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.player->prefix) + c.file);
        const std::string file = media(c.file);
        ASSERT_EQ(call(*c.player, "OPEN", {file, 0}), 0);
        EXPECT_EQ(state(*c.player), "Stopped");
        const double duration = ffprobe_duration(file);
        EXPECT_NEAR(seconds(*c.player, "GETDUR", "dur"), duration, 0.05);
        EXPECT_EQ(seconds(*c.player, "GETPOS", "pos"), 0.0);
        ASSERT_EQ(call(*c.player, "PLAY"), 0);
        EXPECT_EQ(state(*c.player), "Running");
        EXPECT_TRUE(wait_for_state(*c.player, "Ended"));
        EXPECT_NEAR(seconds(*c.player, "GETPOS", "pos"), duration, 0.1);
        // A stopped or paused graph at the end reports its filter state, and "Ended" again when run.
        ASSERT_EQ(call(*c.player, "STOP"), 0);
        EXPECT_EQ(state(*c.player), "Stopped");
        ASSERT_EQ(call(*c.player, "PAUSE"), 0);
        EXPECT_EQ(state(*c.player), "Paused");
        ASSERT_EQ(call(*c.player, "PLAY"), 0);
        EXPECT_TRUE(wait_for_state(*c.player, "Ended"));
        EXPECT_EQ(call(*c.player, "CLOSE"), 0);
        EXPECT_EQ(call(*c.player, "CLOSE"), 1);
    }
}

// A file with one stream that cannot be rendered opens; one with nothing to render does not,
// and an open file is closed by a failed open.
TEST_F(Playback, PartlyRenderedFilesOpenAndUnrenderableOnesCloseTheOpenFile) {
    const struct {
        const char* file;
        int32_t opened;
        int32_t size_found;  // the result of the size query
    } cases[] = {
        {"undecodable_audio.mkv", 0, 0}, {"undecodable_video.mkv", 0, 1}, {"text.txt", 1, 1},
        {"missing.mkv", 1, 1},           {"", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = *c.file ? media(c.file) : std::string();
        ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), 0}), 0);
        ASSERT_EQ(call(audio, "OPEN", {media("tone.wav"), 0}), 0);
        EXPECT_EQ(call(video, "OPEN", {file, 0}), c.opened);
        EXPECT_EQ(call(audio, "OPEN", {file, 0}), c.opened);
        EXPECT_EQ(call(video, "PLAY"), c.opened);
        EXPECT_EQ(call(audio, "PLAY"), c.opened);
        EXPECT_EQ(call(video, "GETSIZE"), c.size_found);
        EXPECT_EQ(call(video, "CLOSE"), c.opened);
        EXPECT_EQ(call(audio, "CLOSE"), c.opened);
    }
    // A path of 256 bytes is refused rather than cut to a file that exists.
    std::string name = media("halves.mkv");
    std::string padded = std::string(MEDIA_DIR) + std::string(257 - name.size(), '/') + "halves.mkv";
    ASSERT_EQ(padded.size(), 256u);
    std::string fits = padded;
    fits.erase(std::string(MEDIA_DIR).size(), 1);
    EXPECT_EQ(call(video, "OPEN", {fits, 0}), 0);  // 255 bytes
    EXPECT_EQ(call(video, "OPEN", {padded, 0}), 1);
    EXPECT_EQ(call(audio, "OPEN", {padded, 0}), 1);
}

// Seeks go to whole seconds and read back exactly while the graph is stopped or paused.
TEST_F(Playback, SeekReadsBackItsWholeSecond) {
    const std::string file = media("long.mkv");
    for (const Player* p : {&video, &audio}) {
        ASSERT_EQ(call(*p, "OPEN", {file, 0}), 0);
        for (bool paused : {false, true}) {
            if (paused) {
                ASSERT_EQ(call(*p, "PAUSE"), 0);
            }
            for (int32_t second : {90, 1, 37, 0, 99}) {
                SCOPED_TRACE(testing::Message() << p->prefix << " paused " << paused << " " << second);
                ASSERT_EQ(call(*p, "SETPOS", {second}), 0);
                char expected[32];
                std::snprintf(expected, sizeof expected, "%d.000000", second);
                EXPECT_EQ(read(*p, "GETPOS", "pos"), expected);
                EXPECT_EQ(state(*p), paused ? "Paused" : "Stopped");
            }
        }
        // Playing on from a seek goes on from there.
        ASSERT_EQ(call(*p, "SETPOS", {90}), 0);
        ASSERT_EQ(call(*p, "PLAY"), 0);
        EXPECT_EQ(state(*p), "Running");
        EXPECT_GE(seconds(*p, "GETPOS", "pos"), 90.0);
        ASSERT_EQ(call(*p, "CLOSE"), 0);
    }
}

TEST_F(Playback, VolumeRoundTripsAndOutOfRangeIsRefused) {
    ASSERT_EQ(call(audio, "OPEN", {media("tone.wav"), 0}), 0);
    for (int32_t volume = -10000; volume <= 0; ++volume) {
        ASSERT_EQ(call(audio, "SETVOLUME", {volume}), 0) << volume;
        ASSERT_EQ(read(audio, "GETVOLUME", "volume"), std::to_string(volume));
    }
    ASSERT_EQ(call(audio, "SETVOLUME", {-2500}), 0);
    for (int32_t volume : {1, 100, -10001, INT_MAX, INT_MIN}) {
        EXPECT_EQ(call(audio, "SETVOLUME", {volume}), 1) << volume;
        EXPECT_EQ(read(audio, "GETVOLUME", "volume"), "-2500");
    }
    // A file with video only has no audio renderer to ask.
}

TEST_F(Playback, TheAudioPlayerIsUnaffectedByTheVideoPlayer) {
    ASSERT_EQ(call(audio, "OPEN", {media("tone.wav"), 0}), 0);
    ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), 0}), 0);
    ASSERT_EQ(call(audio, "PLAY"), 0);
    ASSERT_EQ(call(video, "PLAY"), 0);
    EXPECT_EQ(state(audio), "Running");
    EXPECT_EQ(state(video), "Running");
    ASSERT_EQ(call(video, "CLOSE"), 0);
    EXPECT_EQ(call(video, "STATE"), 1);
    EXPECT_EQ(call(video, "OPEN", {media("missing.mkv"), 0}), 1);
    EXPECT_TRUE(wait_for_state(audio, "Ended"));
    EXPECT_EQ(call(audio, "SETVOLUME", {-600}), 0);
    EXPECT_EQ(read(audio, "GETVOLUME", "volume"), "-600");
    // Both at once, to their ends.
    ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), 0}), 0);
    ASSERT_EQ(call(audio, "SETPOS", {0}), 0);
    ASSERT_EQ(call(video, "PLAY"), 0);
    ASSERT_EQ(call(audio, "PLAY"), 0);
    EXPECT_TRUE(wait_for_state(video, "Ended"));
    EXPECT_TRUE(wait_for_state(audio, "Ended"));
}

// The command-line host's player: plays to the end in a window of its own and shows the position.
TEST_F(Playback, PlughostPlaysAFileToItsEnd) {
    const struct {
        std::string file;
        int status;
        const char* last_words;
    } cases[] = {{media("halves.mkv"), 0, "2.003 s   Ended"}, {media("tone.wav"), 0, "Ended"},
                 {media("missing.mkv"), 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int status = -1;
        std::string out = run("timeout 120 '" PLUGHOST "' play '" + c.file + "' --exit-at-end 2>/dev/null", &status);
        EXPECT_EQ(status, c.status);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        std::string words = c.last_words;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), words.size())), words) << out;
    }
}

// Bytes the process has allocated and not freed, in every arena of the allocator. Not the resident
// size: that holds the memory freed by the players' threads that the allocator keeps for reuse,
// tens of megabytes that come and go with how those threads met the arenas, which a loaded machine
// moves by more than this test's bound.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Open and close give back what they took: after a warm-up (plugins loading once), many more
// cycles leave the process holding about what it held. A graph kept alive holds about a megabyte.
TEST_F(Playback, OpenAndCloseCyclesLeaveNothingBehind) {
    auto cycle = [] {
        ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), 0}), 0);
        ASSERT_EQ(call(video, "PUTSOURCE", {0, 0, 160, 120}), 0);
        ASSERT_EQ(call(video, "CLOSE"), 0);
        ASSERT_EQ(call(audio, "OPEN", {media("tone.wav"), 0}), 0);
        ASSERT_EQ(call(audio, "CLOSE"), 0);
    };
    for (int i = 0; i < 20; ++i) cycle();
    const size_t before = heap_in_use();
    for (int i = 0; i < 60; ++i) cycle();
    EXPECT_LT(heap_in_use(), before + 4 * 1024 * 1024);
}

class VideoWindow : public Playback {
protected:
    void SetUp() override {
        owner = client->make_window(owner_x, owner_y, 640, 480);
        ASSERT_NE(owner, 0u);
    }
    void TearDown() override {
        Playback::TearDown();
        client->destroy(owner);
    }
    // The one window the player made under the owner, or 0.
    Window child() {
        auto list = client->children(owner);
        return list.size() == 1 ? list[0] : 0;
    }
    display::Rgb at(int x, int y) { return client->pixel(owner_x + x, owner_y + y); }

    static constexpr int owner_x = 20, owner_y = 10;
    Window owner = 0;
};

TEST_F(VideoWindow, OpenMakesAVisibleCaptionedChildOfTheOwner) {
    ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), int32_t(owner)}), 0);
    Window w = child();
    ASSERT_NE(w, 0u);
    XWindowAttributes a;
    ASSERT_TRUE(client->attributes(w, a));
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(client->name(w), "QUILMO CHILD");
    // At first the window has the native size of the video, at the owner's corner.
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, 320);
    EXPECT_EQ(a.height, 240);
    EXPECT_TRUE(near(at(80, 120), red));
    EXPECT_TRUE(near(at(240, 120), blue));
    EXPECT_TRUE(near(at(400, 120), white));
    // No client takes the keyboard or the mouse in the video's windows, and nothing stops them
    // there: they travel up to the owner.
    const long input = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    std::vector<Window> windows = {w};
    for (Window inner : client->children(w)) windows.push_back(inner);
    EXPECT_EQ(windows.size(), 2u);
    for (Window each : windows) {
        ASSERT_TRUE(client->attributes(each, a));
        EXPECT_EQ(a.all_event_masks & input, 0) << each;
        EXPECT_EQ(a.do_not_propagate_mask & input, 0) << each;
    }
    ASSERT_EQ(call(video, "GETSIZE"), 0);
    auto& host = hostemu::Host::instance();
    EXPECT_EQ(host.variable("velmor.dxv_width"), "320");
    EXPECT_EQ(host.variable("velmor.dxv_height"), "240");
    EXPECT_EQ(host.variable("velmor.dxv_hasvideo"), "1");
    ASSERT_EQ(call(video, "CLOSE"), 0);
    EXPECT_TRUE(client->children(owner).empty());
    EXPECT_TRUE(near(at(80, 120), white));
}

TEST_F(VideoWindow, OwnerLaterThroughOpenWindow) {
    EXPECT_EQ(call(video, "OPENWINDOW", {int32_t(owner)}), 1);
    ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), 0}), 0);
    EXPECT_TRUE(client->children(owner).empty());
    EXPECT_TRUE(near(at(80, 120), white));
    ASSERT_EQ(call(video, "OPENWINDOW", {int32_t(owner)}), 0);
    ASSERT_NE(child(), 0u);
    EXPECT_EQ(client->name(child()), "QUILMO CHILD");
    EXPECT_TRUE(near(at(80, 120), red));
}

// The picture lands where the window and the rectangles put it, in the stopped, paused and
// running graph alike.
TEST_F(VideoWindow, PictureFollowsWindowSourceAndDestination) {
    struct Probe {
        int x, y;
        display::Rgb colour;
    };
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::vector<int32_t>>> calls;
        std::vector<Probe> probes;  // in the owner's coordinates
    } cases[] = {
        {"window moved and stretched",
         {{"PUTWINDOW", {100, 50, 400, 300}}},
         {{110, 60, red}, {290, 340, red}, {310, 60, blue}, {490, 340, blue}, {90, 200, white}, {510, 200, white},
          {300, 40, white}, {300, 360, white}}},
        {"source: the left half fills the window",
         {{"PUTWINDOW", {100, 50, 400, 300}}, {"PUTSOURCE", {0, 0, 160, 240}}},
         {{110, 60, red}, {490, 340, red}, {300, 200, red}}},
        {"source: the right half",
         {{"PUTWINDOW", {100, 50, 400, 300}}, {"PUTSOURCE", {160, 0, 160, 240}}},
         {{110, 60, blue}, {490, 340, blue}}},
        {"destination inside the window, black around it",
         {{"PUTWINDOW", {100, 50, 400, 300}}, {"PUTSOURCE", {0, 0, 320, 240}}, {"PUTDESTIN", {200, 150, 100, 50}}},
         {{305, 205, red}, {345, 245, red}, {355, 205, blue}, {395, 245, blue}, {150, 100, black}, {450, 300, black},
          {295, 205, black}, {405, 245, black}, {90, 100, white}}},
        {"the window moves, the destination stays inside it",
         {{"PUTWINDOW", {0, 0, 400, 300}}},
         {{205, 155, red}, {295, 195, blue}, {195, 155, black}, {450, 100, white}}},
        // Still 0 for the script, and nothing moves.
        {"rectangles the graph refuses",
         {{"PUTSOURCE", {300, 0, 100, 240}}, {"PUTSOURCE", {0, 0, 0, 240}}, {"PUTSOURCE", {-1, 0, 100, 100}},
          {"PUTDESTIN", {0, 0, 0, 10}}, {"PUTWINDOW", {0, 0, -1, 5}}},
         {{205, 155, red}, {295, 195, blue}, {195, 155, black}, {450, 100, white}}},
    };
    ASSERT_EQ(call(video, "OPEN", {media("halves_long.mkv"), int32_t(owner)}), 0);
    for (const char* transport : {"STOP", "PAUSE", "PLAY"}) {
        ASSERT_EQ(call(video, transport), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(transport) + ": " + c.what);
            for (const auto& [function, args] : c.calls) {
                std::vector<Arg> cells(args.begin(), args.end());
                ASSERT_EQ(call(video, function, cells), 0);
            }
            // Stopped and paused, the picture is there when the call returns; running, with a
            // later picture (the limit only guards against a hang).
            bool running = std::string(transport) == "PLAY";
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (const auto& p : c.probes) {
                while (running && !near(at(p.x, p.y), p.colour) && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                EXPECT_TRUE(near(at(p.x, p.y), p.colour)) << p.x << ", " << p.y;
            }
        }
        // Back to the window's whole area for the next transport state.
        ASSERT_EQ(call(video, "PUTDESTIN", {0, 0, 400, 300}), 0);
    }
}

TEST_F(VideoWindow, FullScreenCoversTheScreenAndComesBack) {
    ASSERT_EQ(call(video, "OPEN", {media("halves.mkv"), int32_t(owner)}), 0);
    ASSERT_EQ(call(video, "PUTWINDOW", {30, 40, 200, 100}), 0);
    Window w = child();
    ASSERT_NE(w, 0u);
    ASSERT_EQ(call(video, "FULLSCREEN", {1}), 0);
    EXPECT_EQ(client->parent(w), client->root());
    XWindowAttributes a;
    ASSERT_TRUE(client->attributes(w, a));
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(a.width, screen_width);
    EXPECT_EQ(a.height, screen_height);
    EXPECT_TRUE(near(client->pixel(5, 5), red));
    EXPECT_TRUE(near(client->pixel(screen_width / 4, screen_height - 5), red));
    EXPECT_TRUE(near(client->pixel(screen_width - 5, screen_height / 2), blue));
    EXPECT_EQ(call(video, "FULLSCREEN", {2}), 0);  // no change
    EXPECT_EQ(client->parent(w), client->root());
    ASSERT_EQ(call(video, "FULLSCREEN", {0}), 0);
    EXPECT_EQ(client->parent(w), owner);
    ASSERT_TRUE(client->attributes(w, a));
    EXPECT_EQ(a.x, 30);
    EXPECT_EQ(a.y, 40);
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.height, 100);
    EXPECT_TRUE(near(at(35, 45), red));
    EXPECT_TRUE(near(at(225, 135), blue));
    EXPECT_TRUE(near(at(300, 300), white));
    // Closing in full screen leaves it first.
    ASSERT_EQ(call(video, "FULLSCREEN", {1}), 0);
    ASSERT_EQ(call(video, "CLOSE"), 0);
    EXPECT_TRUE(near(client->pixel(owner_x + 300, owner_y + 300), white));
    EXPECT_TRUE(client->children(owner).empty());
}

// A file with audio only opens in the video player; the window calls do nothing and still
// return 0, and the size query reports no video.
TEST_F(VideoWindow, AudioOnlyFileOpensAndWindowCallsFailSilently) {
    ASSERT_EQ(call(video, "OPEN", {media("tone.wav"), int32_t(owner)}), 0);
    EXPECT_TRUE(client->children(owner).empty());
    for (const auto& [function, args] : std::vector<std::pair<const char*, std::vector<int32_t>>>{
             {"OPENWINDOW", {int32_t(owner)}},
             {"PUTWINDOW", {0, 0, 100, 100}},
             {"PUTSOURCE", {0, 0, 10, 10}},
             {"PUTDESTIN", {0, 0, 10, 10}},
             {"FULLSCREEN", {1}},
             {"FULLSCREEN", {0}}}) {
        std::vector<Arg> cells(args.begin(), args.end());
        EXPECT_EQ(call(video, function, cells), 0) << function;
    }
    EXPECT_TRUE(client->children(owner).empty());
    EXPECT_EQ(call(video, "GETSIZE"), 1);
    auto& host = hostemu::Host::instance();
    EXPECT_EQ(host.variable("velmor.dxv_width"), "0");
    EXPECT_EQ(host.variable("velmor.dxv_height"), "0");
    EXPECT_EQ(host.variable("velmor.dxv_hasvideo"), "0");
    ASSERT_EQ(call(video, "PLAY"), 0);
    EXPECT_TRUE(wait_for_state(video, "Ended"));
}

}  // namespace
