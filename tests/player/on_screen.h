// What the players' tests on a screen share: a private X server with a client on it and
// libdarvion32 loaded through the binding, made once for each test suite, and the colour check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "display.h"
#include "hostemu.h"

namespace on_screen {

// A colour as the screen shows a decoded test-pattern colour: each channel near its value.
inline ::testing::AssertionResult near(const display::Rgb& got, const display::Rgb& want) {
    if (std::abs(got.r - want.r) <= 48 && std::abs(got.g - want.g) <= 48 && std::abs(got.b - want.b) <= 48)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rgb(" << got.r << ", " << got.g << ", " << got.b << ") instead of rgb("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

// Where full screen puts a picture of the display shape x : y: as large as the screen allows, centred.
struct Box {
    int left, top, width, height;
};
inline Box fitted(int64_t shape_x, int64_t shape_y, int screen_width, int screen_height) {
    Box b{0, 0, screen_width, screen_height};
    if (screen_width * shape_y <= screen_height * shape_x)
        b.height = int(screen_width * shape_y / shape_x);
    else
        b.width = int(screen_height * shape_x / shape_y);
    b.left = (screen_width - b.width) / 2;
    b.top = (screen_height - b.height) / 2;
    return b;
}

template <int Width, int Height, class Base = ::testing::Test>
class Suite : public Base {
protected:
    static constexpr int screen_width = Width, screen_height = Height;

    static void SetUpTestSuite() {
        server = new display::Server;
        ASSERT_TRUE(server->start(screen_width, screen_height));
        client = new display::Client;
        ASSERT_TRUE(client->open()) << server->name();
        std::string error;
        plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libdarvion32.so", error).release();
        ASSERT_TRUE(plugin) << error;
    }
    static void TearDownTestSuite() {
        delete plugin;
        delete client;
        delete server;  // ends Xvfb
    }

    static inline display::Server* server = nullptr;
    static inline display::Client* client = nullptr;
    static inline hostemu::Plugin* plugin = nullptr;
};

}  // namespace on_screen
