// Full screen keeps the picture's display shape: on a 5:4 screen a 16:9 picture has black bars
// above and below, a tall one beside it. Through the library and through plughost play's `f`,
// read back from a private X server's screen.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "on_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using on_screen::near;

std::string media(const std::string& name) { return std::string(TABLE_DIR) + "/" + name; }

// make_video_table.sh: a pattern in the top-left quarter, one colour elsewhere.
struct Shaped {
    const char* file;
    display::Rgb colour;
    int dar_x, dar_y;  // the display shape
};

const Shaped shaped[] = {
    {"wide_720x480.m2v", {0x20, 0x50, 0xD0}, 16, 9},
    {"portrait.m2v", {0xC0, 0x20, 0xC0}, 1, 3},
};

void PrintTo(const Shaped& s, std::ostream* os) { *os << s.file; }

class FullScreen : public on_screen::Suite<1280, 1024, ::testing::TestWithParam<Shaped>> {
protected:
    static on_screen::Box picture(const Shaped& s) { return on_screen::fitted(s.dar_x, s.dar_y, screen_width, screen_height); }
    static ::testing::AssertionResult shows(int x, int y, const display::Rgb& colour) {
        for (auto give_up = Clock::now() + std::chrono::seconds(10);
             !near(client->pixel(x, y), colour) && Clock::now() < give_up;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return near(client->pixel(x, y), colour) << " at " << x << ", " << y;
    }
    // The picture's colour inside it, near its edges; black in the bars, a few pixels off them.
    static void expect_bars(const Shaped& s) {
        const on_screen::Box b = picture(s);
        const int margin = 6;
        EXPECT_TRUE(shows(b.left + b.width * 3 / 4, b.top + b.height * 3 / 4, s.colour));
        EXPECT_TRUE(shows(b.left + b.width - margin, b.top + b.height - margin, s.colour));
        EXPECT_TRUE(shows(b.left + b.width - margin, b.top + b.height / 2 + margin, s.colour));
        const display::Rgb black{0, 0, 0};
        if (b.top > 0) {
            EXPECT_TRUE(shows(b.left + b.width * 3 / 4, b.top - margin, black));
            EXPECT_TRUE(shows(b.left + b.width * 3 / 4, b.top + b.height + margin, black));
            EXPECT_TRUE(shows(screen_width / 2, 2, black));
            EXPECT_TRUE(shows(screen_width / 2, screen_height - 3, black));
        } else {
            EXPECT_TRUE(shows(b.left - margin, b.top + b.height * 3 / 4, black));
            EXPECT_TRUE(shows(b.left + b.width + margin, b.top + b.height * 3 / 4, black));
            EXPECT_TRUE(shows(2, screen_height / 2, black));
            EXPECT_TRUE(shows(screen_width - 3, screen_height / 2, black));
        }
    }
};

TEST_P(FullScreen, ThroughTheLibraryKeepsTheDisplayShape) {
    const Shaped& s = GetParam();
    Window owner = client->make_window(20, 10, 320, 240);
    ASSERT_EQ(plugin->call("DXV_OPEN", {media(s.file), int32_t(owner)}), 0);
    ASSERT_EQ(plugin->call("DXV_PUTWINDOW", {0, 0, 320, 240}), 0);
    ASSERT_EQ(plugin->call("DXV_PAUSE"), 0);
    ASSERT_EQ(plugin->call("DXV_FULLSCREEN", {1}), 0);
    expect_bars(s);
    ASSERT_EQ(plugin->call("DXV_FULLSCREEN", {0}), 0);
    EXPECT_TRUE(shows(20 + 300, 10 + 220, s.colour));  // back in the owner, filling its window
    EXPECT_TRUE(shows(640, 512, {0, 0, 0}));           // the root shows again
    EXPECT_EQ(plugin->call("DXV_CLOSE"), 0);
    client->destroy(owner);
}

TEST_P(FullScreen, PlughostPlayFKeyKeepsTheDisplayShape) {
    const Shaped& s = GetParam();
    const std::string command = "timeout 120 '" PLUGHOST "' play '" + media(s.file) + "' >/dev/null 2>&1";
    FILE* p = popen(command.c_str(), "w");
    ASSERT_TRUE(p);
    Display* d = client->get();
    Window w = 0;
    for (auto give_up = Clock::now() + std::chrono::seconds(20); !w && Clock::now() < give_up;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        for (Window child : client->children(client->root()))
            if (client->name(child) == "plughost play - " + media(s.file)) w = child;
    ASSERT_NE(w, 0u);
    auto press = [&](KeySym key) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = d;
        e.xkey.window = w;
        e.xkey.root = client->root();
        e.xkey.keycode = XKeysymToKeycode(d, key);
        e.xkey.same_screen = True;
        XSendEvent(d, w, True, KeyPressMask, &e);
        XSync(d, False);
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window takes the picture's size
    press(XK_space);  // pause: the picture stays
    press(XK_f);
    expect_bars(s);
    press(XK_q);
    EXPECT_EQ(pclose(p), 0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FullScreen, ::testing::ValuesIn(shaped),
                         [](const auto& info) { return std::string(info.param.file).substr(0, 4); });

}  // namespace
