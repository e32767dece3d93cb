// Files the framework's own parser and decoder spin on for up to a minute before they give up:
// through the real libraries, the probes and the video player return their failure in time,
// and the next call on a good file works as ever.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "files.h"
#include "hostemu.h"
#include "media_files.h"
#include "probe_library.h"

namespace {

using namespace probe_library;

// Ends the test process when a call has not returned within its time: a hang fails loudly,
// and a call that returns in time is not timed.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> hold(lock_);
            if (!changed_.wait_for(hold, limit, [this] { return done_; })) {
                std::fprintf(stderr, "watchdog: %s did not return within %lld s\n", what_.c_str(),
                             static_cast<long long>(limit.count()));
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

constexpr auto limit = std::chrono::seconds(10);
constexpr size_t file_size = 1700 * 1000;

// A sequence header (352x288, 25 fps; MPEG-1 without extension, MPEG-2 with one).
std::string sequence_header() { return std::string("\0\0\1\xB3\x16\x01\x20\x13\xFF\xFF\xE0\x18", 12); }
std::string sequence_extension() { return std::string("\0\0\1\xB5\x14\x8A\x00\x01\x00\x00", 10); }
// A picture header of an I picture and its coding extension (frame picture, no slice after).
std::string picture() { return std::string("\0\0\1\x00\x00\x0F\xFF\xF8", 8); }
std::string coding_extension() { return std::string("\0\0\1\xB5\x8F\xFF\xF3\x80\x00", 9); }

std::string repeated(const std::string& unit, size_t size) {
    std::string out;
    while (out.size() + unit.size() <= size) out += unit;
    return out;
}

struct Spinning {
    const char* name;
    std::string bytes;
};

// 1.7 MB each: pictures that hold nothing, and start codes every 3 bytes (each the picture
// start code of a picture of no bytes), behind a sequence header or alone.
std::vector<Spinning> spinning_files() {
    return {
        {"start codes every 3 bytes behind a sequence header",
         sequence_header() + repeated(std::string("\0\0\1", 3), file_size)},
        {"sequence, extension, picture and coding extension repeated",
         repeated(sequence_header() + sequence_extension() + picture() + coding_extension(), file_size)},
        {"pictures without slices", sequence_header() + sequence_extension() +
                                         repeated(picture() + coding_extension(), file_size)},
        {"start codes every 3 bytes", repeated(std::string("\0\0\1", 3), file_size)},
    };
}

class SpinningStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new support::TempFolder("spinning");
        for (const Spinning& s : spinning_files()) {
            std::string file = folder->path() + "/" + std::to_string(files.size()) + ".m2v";
            std::ofstream(file, std::ios::binary) << s.bytes;
            files.push_back({s.name, file});
        }
        // The video player's graph prerolls: without a display it plays unseen.
        unsetenv("DISPLAY");
    }
    static void TearDownTestSuite() {
        delete folder;
        files.clear();
    }
    static std::unique_ptr<hostemu::Plugin> load(const char* name) {
        std::string error;
        auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/lib" + name + ".so", error);
        EXPECT_TRUE(plugin) << error;
        return plugin;
    }

    static inline support::TempFolder* folder = nullptr;
    static inline std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(SpinningStreams, ProbesFailInTimeWithTheDefaultsAndTheNextProbeWorks) {
    for (const Library& lib : {darvion, pelmark}) {
        auto plugin = load(lib.name);
        ASSERT_TRUE(plugin);
        for (const auto& [what, file] : files) {
            SCOPED_TRACE(std::string(lib.function) + ": " + what);
            Vars published;
            int32_t result;
            {
                Watchdog dog(std::string(lib.function) + " of " + what, limit);
                result = call(*plugin, lib.function, {file}, published);
            }
            EXPECT_EQ(result, 1);
            EXPECT_EQ(published, defaults(lib));

            ASSERT_EQ(call(*plugin, lib.function, {media_files::path("elementary.m2v")}, published), 0);
            EXPECT_NE(std::find(published.begin(), published.end(), Vars::value_type{"velmor.dx_width", "720"}),
                      published.end());
        }
    }
}

// The player has to preroll what it plays: the framework is given up on in time.
TEST_F(SpinningStreams, VideoPlayerFailsToOpenInTimeAndOpensTheNextFile) {
    auto plugin = load("darvion32");
    ASSERT_TRUE(plugin);
    for (const auto& [what, file] : files) {
        SCOPED_TRACE(what);
        int32_t result;
        {
            Watchdog dog("DXV_OPEN of " + what, limit);
            result = plugin->call("DXV_OPEN", {file, 0});
        }
        EXPECT_EQ(result, 1);
        EXPECT_EQ(plugin->call("DXV_PLAY"), 1);  // nothing open

        ASSERT_EQ(plugin->call("DXV_OPEN", {media_files::path("elementary.m2v"), 0}), 0);
        ASSERT_EQ(plugin->call("DXV_GETSIZE"), 0);
        EXPECT_EQ(hostemu::Host::instance().variable("velmor.dxv_width"), "720");
        EXPECT_EQ(plugin->call("DXV_CLOSE"), 0);
    }
}

}  // namespace
