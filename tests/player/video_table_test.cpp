// Over 400 lines: one table of videos runs through both the library and plughost on one X server.
// The video player on the material users have: interlaced, soft-telecined, wide, odd-sized,
// tall, large and size-changing streams, each played in a window on a private X server through
// libdarvion32 and through the command-line host, with the picture read back from the screen.
// A GStreamer critical message on stderr counts as a failure: it came before every abort seen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "on_screen.h"
#include "shell.h"

namespace {

using hostemu::Arg;
using Clock = std::chrono::steady_clock;

std::string media(const std::string& name) { return std::string(TABLE_DIR) + "/" + name; }

// What is left to read of a file or a pipe, to its end.
std::string rest_of(FILE* f) {
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) out.append(buffer, n);
    return out;
}

using support::run;

std::string read_file(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        out = rest_of(f);
        std::fclose(f);
    }
    return out;
}

// What this process writes to stderr meanwhile, GStreamer's messages included.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        char name[] = "/tmp/video_table_stderr_XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() { finish(); }
    std::string finish() {
        if (saved_ < 0) return text_;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        lseek(file_, 0, SEEK_SET);
        char buffer[4096];
        while (ssize_t n = read(file_, buffer, sizeof buffer)) {
            if (n < 0) break;
            text_.append(buffer, size_t(n));
        }
        close(file_);
        return text_;
    }

private:
    int file_ = -1, saved_ = -1;
    std::string text_;
};

::testing::AssertionResult no_critical_message(const std::string& stderr_text) {
    if (stderr_text.find("CRITICAL") == std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "stderr:\n" << stderr_text;
}

using on_screen::near;

constexpr display::Rgb rgb(unsigned hex) { return {int(hex >> 16), int((hex >> 8) & 0xFF), int(hex & 0xFF)}; }

// One video of the table; make_video_table.sh makes them. Each shows a moving pattern in its
// top-left quarter and one colour elsewhere, so a point of the lower right quarter shows the
// colour once the picture is there (not black, not the owner's white, not another video).
struct Video {
    const char* file;
    int width, height;  // native size
    unsigned colour;
    unsigned last_colour;  // of the last pictures: another where the size changes in the middle
    double seconds;
};

const Video videos[] = {
    {"interlaced_tff.m2v", 352, 480, 0x2050D0, 0x2050D0, 2},
    {"interlaced_bff.m2v", 352, 480, 0xD05020, 0xD05020, 2},
    {"editor_32.m2v", 352, 480, 0x40A0F0, 0x40A0F0, 2.5},
    {"mpeg2enc_32.m2v", 352, 480, 0xF06000, 0xF06000, 2.5},
    {"pal_wide.m2v", 720, 576, 0x20B040, 0x20B040, 2},
    {"interlaced_h264.mkv", 352, 480, 0x60F060, 0x60F060, 2},
    {"odd_718x478.m2v", 718, 478, 0xC0C020, 0xC0C020, 2},
    {"tiny_16x16.m2v", 16, 16, 0x20C0C0, 0x20C0C0, 2},
    {"tiny_2x2.mkv", 2, 2, 0xF02020, 0xF02020, 2},
    {"portrait.m2v", 240, 720, 0xC020C0, 0xC020C0, 2},
    {"hd_1080i.m2v", 1920, 1080, 0x8080F0, 0x8080F0, 0.5},
    {"size_change.m2v", 352, 480, 0x2050D0, 0xF0A000, 2},
    {"program.mpg", 352, 480, 0x3090B0, 0x3090B0, 2},
};

void PrintTo(const Video& v, std::ostream* os) { *os << v.file; }

std::string name_of(const ::testing::TestParamInfo<Video>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class VideoTable : public on_screen::Suite<1024, 768, ::testing::TestWithParam<Video>> {
protected:
    static constexpr int owner_x = 20, owner_y = 10, owner_width = 640, owner_height = 480;

    void SetUp() override {
        ASSERT_TRUE(plugin);
        owner = client->make_window(owner_x, owner_y, owner_width, owner_height);
    }
    void TearDown() override {
        plugin->call("DXV_CLOSE");
        client->destroy(owner);
    }

    static int32_t call(const std::string& name, const std::vector<Arg>& args = {}) {
        return plugin->call("DXV_" + name, args);
    }
    static std::string read(const char* function, const char* variable) {
        EXPECT_EQ(call(function), 0) << function;
        return hostemu::Host::instance().variable(std::string("velmor.dxv_") + variable);
    }
    static std::string state() { return read("STATE", "state"); }
    static double position() { return std::atof(read("GETPOS", "pos").c_str()); }
    static bool wait_for_state(const std::string& wanted) {
        auto give_up = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            if (state() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The screen at a point shows the colour, at once or (running) within a few seconds.
    static ::testing::AssertionResult shows(int x, int y, unsigned colour, bool wait = false) {
        auto give_up = Clock::now() + std::chrono::seconds(wait ? 10 : 0);
        while (wait && !near(client->pixel(x, y), rgb(colour)) && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return near(client->pixel(x, y), rgb(colour)) << " at " << x << ", " << y;
    }
    // The owner's window shows the video's colour in the lower right quarter of a 320x240 window.
    ::testing::AssertionResult window_shows(unsigned colour, bool wait = false) {
        return shows(owner_x + 240, owner_y + 180, colour, wait);
    }

    Window owner = 0;
};

// The display shape that ffprobe reads from the stream, as x : y; the native size's shape for square pixels.
void display_shape(const Video& v, int& x, int& y) {
    const std::string ratio = run("ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio "
                                  "-of csv=p=0 '" + media(v.file) + "'");
    if (std::sscanf(ratio.c_str(), "%d:%d", &x, &y) != 2 || x <= 0 || y <= 0) {
        x = v.width;
        y = v.height;
    }
}

// Open in a window, see the picture, seek, play, pause, full screen on and off, play to the end.
TEST_P(VideoTable, PlaysInAWindowThroughTheLibrary) {
    const Video& v = GetParam();
    StderrCapture capture;
    ASSERT_EQ(call("OPEN", {media(v.file), int32_t(owner)}), 0);
    ASSERT_EQ(call("GETSIZE"), 0);
    auto& host = hostemu::Host::instance();
    EXPECT_EQ(host.variable("velmor.dxv_width"), std::to_string(v.width));
    EXPECT_EQ(host.variable("velmor.dxv_height"), std::to_string(v.height));
    ASSERT_EQ(call("PUTWINDOW", {0, 0, 320, 240}), 0);
    EXPECT_EQ(state(), "Stopped");
    EXPECT_TRUE(window_shows(v.colour));

    // Seeks in the stopped graph show the picture of their second.
    if (v.seconds >= 2) {
        ASSERT_EQ(call("SETPOS", {1}), 0);
        EXPECT_EQ(read("GETPOS", "pos"), "1.000000");
        EXPECT_TRUE(window_shows(v.last_colour));
    }
    ASSERT_EQ(call("SETPOS", {0}), 0);
    EXPECT_EQ(read("GETPOS", "pos"), "0.000000");
    EXPECT_TRUE(window_shows(v.colour));

    ASSERT_EQ(call("PLAY"), 0);
    EXPECT_TRUE(window_shows(v.colour, true));
    ASSERT_EQ(call("PAUSE"), 0);
    EXPECT_EQ(state(), "Paused");
    const double paused_at = position();
    // A paused picture is drawn again when its window is exposed, which a loaded machine may delay.
    ASSERT_EQ(call("FULLSCREEN", {1}), 0);
    int shape_x = 0, shape_y = 0;  // full screen keeps the shape: a point of the picture's lower right quarter
    display_shape(v, shape_x, shape_y);
    const on_screen::Box full = on_screen::fitted(shape_x, shape_y, screen_width, screen_height);
    EXPECT_TRUE(shows(full.left + full.width * 3 / 4, full.top + full.height * 3 / 4, v.colour, true));
    ASSERT_EQ(call("FULLSCREEN", {0}), 0);
    EXPECT_TRUE(shows(owner_x + 240, owner_y + 180, v.colour, true));
    EXPECT_TRUE(near(client->pixel(owner_x + 400, owner_y + 300), {255, 255, 255}));  // the owner, beside it
    EXPECT_EQ(state(), "Paused");
    EXPECT_NEAR(position(), paused_at, 0.001);

    ASSERT_EQ(call("PLAY"), 0);
    EXPECT_TRUE(wait_for_state("Ended"));
    EXPECT_TRUE(window_shows(v.last_colour, true));
    EXPECT_NEAR(position(), std::atof(read("GETDUR", "dur").c_str()), 0.1);
    ASSERT_EQ(call("CLOSE"), 0);
    EXPECT_TRUE(no_critical_message(capture.finish()));
}

// Opened without an owner and played: the sink's window is not laid out yet (1 by 1). The
// window comes later, while the graph runs, and shows the picture from then on.
TEST_P(VideoTable, PlaysWithoutAWindowAndTakesOneWhileRunning) {
    const Video& v = GetParam();
    StderrCapture capture;
    ASSERT_EQ(call("OPEN", {media(v.file), 0}), 0);
    ASSERT_EQ(call("PLAY"), 0);
    for (auto give_up = Clock::now() + std::chrono::seconds(20);
         position() < v.seconds / 4 && state() != "Ended" && Clock::now() < give_up;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(call("OPENWINDOW", {int32_t(owner)}), 0);
    ASSERT_EQ(call("PUTWINDOW", {0, 0, 320, 240}), 0);
    EXPECT_TRUE(wait_for_state("Ended"));
    EXPECT_TRUE(window_shows(v.last_colour, true));
    ASSERT_EQ(call("CLOSE"), 0);
    EXPECT_TRUE(no_critical_message(capture.finish()));
}

// The command-line host's window has the display shape that ffprobe reads from the stream,
// made smaller to fit the screen, with the 22-pixel status bar under the picture.
void expected_plughost_window(const Video& v, int screen_w, int screen_h, int& width, int& height) {
    int x = 0, y = 0;
    display_shape(v, x, y);
    width = v.width;
    height = v.height;
    if (x * v.height != y * v.width) width = int(std::lround(double(v.height) * x / y));
    const int bar = 22;
    if (width > screen_w || height > screen_h - bar) {
        double scale = std::min(double(screen_w) / width, double(screen_h - bar) / height);
        width = int(width * scale);
        height = int(height * scale);
    }
    height += bar;
}

Window find_window(display::Client& client, const std::string& name) {
    for (Window w : client.children(client.root()))
        if (client.name(w) == name) return w;
    return 0;
}

// The window the command-line host opens for a file, once it has the size wanted (it opens
// before the file is, and takes the picture's shape after); its last attributes in `a`.
Window wait_for_window(display::Client& client, const std::string& file, int width, int height, XWindowAttributes& a) {
    Window w = 0;
    for (auto give_up = Clock::now() + std::chrono::seconds(20); Clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        w = find_window(client, "plughost play - " + file);
        if (w && client.attributes(w, a) && a.width == width && a.height == height) break;
    }
    return w;
}

TEST_P(VideoTable, PlaysThroughPlughost) {
    const Video& v = GetParam();
    const std::string err = std::string(TABLE_DIR) + "/" + name_of({v, 0}) + ".stderr";
    const std::string command = "timeout 120 '" PLUGHOST "' play '" + media(v.file) + "' --exit-at-end 2>'" + err + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    // While it plays: the window, its shape, and the picture in it.
    int want_width = 0, want_height = 0;
    expected_plughost_window(v, screen_width, screen_height, want_width, want_height);
    XWindowAttributes a{};
    Window w = wait_for_window(*client, media(v.file), want_width, want_height, a);
    if (a.width == want_width && a.height == want_height && v.seconds >= 2) {
        EXPECT_TRUE(shows(a.x + a.width * 3 / 4, a.y + (a.height - 22) * 3 / 4, v.colour, true));
    }
    const std::string out = rest_of(p);
    const int status = pclose(p);
    EXPECT_NE(w, 0u);
    EXPECT_EQ(a.width, want_width);
    EXPECT_EQ(a.height, want_height);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Not a terminal: whole lines, the last one at the end.
    EXPECT_EQ(out.find('\r'), std::string::npos);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_NE(out.substr(out.rfind('\n', out.size() - 2) + 1).find("Ended"), std::string::npos) << out;
    EXPECT_TRUE(no_critical_message(read_file(err)));
}

INSTANTIATE_TEST_SUITE_P(Material, VideoTable, ::testing::ValuesIn(videos), name_of);

// Source and destination rectangles on interlaced material, in every transport state: thin, odd,
// one-pixel and oversized rectangles, and every rectangle the graph accepts, leave a player that
// shows its picture and plays to the end.
class Rectangles : public VideoTable {};

TEST_P(Rectangles, AnyAcceptedRectangleLeavesARunningPlayer) {
    const Video& v = GetParam();
    const int w = v.width, h = v.height;
    StderrCapture capture;
    ASSERT_EQ(call("OPEN", {media(v.file), int32_t(owner)}), 0);
    ASSERT_EQ(call("PUTWINDOW", {0, 0, 320, 240}), 0);
    using Calls = std::vector<std::pair<const char*, std::vector<int32_t>>>;
    Calls calls = {
        {"PUTSOURCE", {0, 0, w, h - 1}},     // an odd height
        {"PUTSOURCE", {0, 1, w, h - 2}},
        {"PUTSOURCE", {0, h - 1, w, 1}},     // the last line
        {"PUTSOURCE", {w - 1, h - 1, 1, 1}}, // the last pixel
        {"PUTSOURCE", {0, 0, 1, h}},
        {"PUTSOURCE", {0, 0, w, h}},
        {"PUTDESTIN", {0, 0, 1, 1}},
        {"PUTDESTIN", {0, 0, 320, 1}},
        {"PUTDESTIN", {5, 7, 3, 5}},
        {"PUTDESTIN", {-10, -10, 15, 15}},
        {"PUTDESTIN", {0, 0, 5000, 5000}},
        {"PUTWINDOW", {0, 0, 0, 0}},
        {"PUTWINDOW", {0, 0, 1, 1}},
        {"FULLSCREEN", {1}},
        {"PUTDESTIN", {0, 0, 1, 3}},
        {"FULLSCREEN", {0}},
        {"PUTWINDOW", {0, 0, 320, 240}},
    };
    // Every source height and every destination height of a few lines, at the top and the bottom.
    for (int lines = 1; lines <= 6; ++lines) {
        calls.push_back({"PUTSOURCE", {0, 0, w, lines}});
        calls.push_back({"PUTSOURCE", {w / 2, h - lines, w / 2, lines}});
        calls.push_back({"PUTDESTIN", {0, 0, 320, lines}});
        calls.push_back({"PUTDESTIN", {0, 240 - lines, lines, lines}});
    }
    for (const char* transport : {"STOP", "PAUSE", "PLAY"}) {
        ASSERT_EQ(call(transport), 0);
        const char* expected = transport == std::string("STOP") ? "Stopped" : transport == std::string("PAUSE") ? "Paused" : nullptr;
        for (const auto& [function, args] : calls) {
            SCOPED_TRACE(testing::Message() << transport << " " << function << " " << ::testing::PrintToString(args));
            ASSERT_EQ(call(function, std::vector<Arg>(args.begin(), args.end())), 0);
            const std::string now = state();
            if (expected) EXPECT_EQ(now, expected);
            else EXPECT_TRUE(now == "Running" || now == "Ended") << now;
        }
        // One pixel of the coloured quarter fills the whole destination.
        ASSERT_EQ(call("PUTDESTIN", {0, 0, 320, 240}), 0);
        ASSERT_EQ(call("PUTSOURCE", {w * 3 / 4, h * 3 / 4, 1, 1}), 0);
        EXPECT_TRUE(shows(owner_x + 20, owner_y + 20, v.colour, !expected)) << transport;
        EXPECT_TRUE(shows(owner_x + 300, owner_y + 220, v.colour, !expected)) << transport;
        ASSERT_EQ(call("PUTSOURCE", {0, 0, w, h}), 0);
    }
    ASSERT_EQ(call("SETPOS", {0}), 0);
    EXPECT_TRUE(wait_for_state("Ended"));
    EXPECT_TRUE(window_shows(v.last_colour, true));
    ASSERT_EQ(call("CLOSE"), 0);
    EXPECT_TRUE(no_critical_message(capture.finish()));
}

const Video interlaced_videos[] = {videos[0], videos[2], videos[5], videos[6], videos[11]};
INSTANTIATE_TEST_SUITE_P(Interlaced, Rectangles, ::testing::ValuesIn(interlaced_videos), name_of);

// The command line of `plughost play` (and --help of its neighbours).
struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome plughost(const std::string& words) {
    const std::string err = std::string(TABLE_DIR) + "/plughost.stderr";
    Outcome o;
    o.out = run("timeout 120 '" PLUGHOST "' " + words + " 2>'" + err + "'", &o.status);
    o.err = read_file(err);
    return o;
}

class PlughostPlay : public VideoTable {};

TEST_F(PlughostPlay, HelpExitsZeroAndWrongWordsAreNamed) {
    for (const char* command : {"play", "info", "call"}) {
        SCOPED_TRACE(command);
        Outcome o = plughost(std::string(command) + " --help");
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.rfind(std::string("usage: plughost ") + command, 0), 0u) << o.out;
    }
    const std::string file = "'" + media("interlaced_tff.m2v") + "'";
    const struct {
        std::string words;
        const char* named;
    } wrong[] = {{"play " + file + " --loop", "'--loop'"},
                 {"play --exit-at-end -x " + file, "'-x'"},
                 {"play " + file + " " + file, "second"},
                 {"play --exit-at-end", "no file"}};
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.words);
        Outcome o = plughost(c.words);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("usage: plughost play"), std::string::npos) << o.err;
    }
}

// A 720x480 picture flagged 16:9 shows 853 pixels wide.
TEST_F(PlughostPlay, WindowHasTheDisplayShapeAndTheStatusSuitsTheOutput) {
    const std::string file = media("wide_720x480.m2v");
    FILE* p = popen(("timeout 120 '" PLUGHOST "' play '" + file + "' --exit-at-end 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(p);
    XWindowAttributes a{};
    EXPECT_NE(wait_for_window(*client, file, 853, 480 + 22, a), 0u);
    EXPECT_EQ(a.width, 853);
    EXPECT_EQ(a.height, 480 + 22);
    const std::string out = rest_of(p);
    pclose(p);
    // Into a pipe: a line a second of a two-second file, and the end.
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_GE(lines, 2u) << out;
    EXPECT_LE(lines, 5u) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    // On a terminal: one line rewritten in place, ended once.
    const std::string tty = run("script -qec \"timeout 120 '" PLUGHOST "' play '" + file +
                                "' --exit-at-end 2>/dev/null\" /dev/null");
    EXPECT_GE(std::count(tty.begin(), tty.end(), '\r'), 5) << tty;
    EXPECT_LE(std::count(tty.begin(), tty.end(), '\n'), 1) << tty;
    EXPECT_NE(tty.find("Ended"), std::string::npos) << tty;
}

}  // namespace
