// plughost play on a private X server: nothing on stderr from the sound system for a video
// without sound or a machine without a sound output, and the reason when a file cannot be opened.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "on_screen.h"
#include "files.h"
#include "shell.h"

namespace {

struct Outcome {
    int status = -1;
    std::string err;
};

Outcome play(const std::string& file) {
    const std::string err = support::temp_dir() + "/play.stderr";
    Outcome o;
    support::run("timeout 120 '" PLUGHOST "' play '" + file + "' --exit-at-end >/dev/null 2>'" + err + "'", &o.status);
    o.err = support::run("cat '" + err + "'");
    return o;
}

class PlayCommand : public on_screen::Suite<800, 600> {};

// Without sound the player opens no sound output; with sound and no output on the machine it
// plays on a fake one, without the sound libraries' complaints.
TEST_F(PlayCommand, PrintsNothingOfTheSoundSystem) {
    for (const std::string& file : {std::string(TABLE_DIR) + "/wide_720x480.m2v", std::string(MEDIA_DIR) + "/tone.wav",
                                    std::string(MEDIA_DIR) + "/halves.mkv"}) {
        SCOPED_TRACE(file);
        const Outcome o = play(file);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(PlayCommand, ErrorsGiveTheReason) {
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {std::string(MEDIA_DIR) + "/missing.m2v", "No such file or directory"},
        {std::string(MEDIA_DIR), "Is a directory"},
        {std::string(MEDIA_DIR) + "/text.txt", "no stream in it can be played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = play(c.file);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "plughost: cannot open '" + c.file + "': " + c.reason + "\n");
    }
}

}  // namespace
