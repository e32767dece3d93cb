// The block stream with a container as its source and sink, driven as the walk drives it: the
// blocks are the video as ffmpeg extracts it; a finished copy is the file byte for byte; a copy
// stopped part-way onto a new path keeps a prefix of the file; progress counts the file's bytes.
#include <gtest/gtest.h>

#include <string>

#include "container/demux.h"
#include "files.h"
#include "pulldown/block_stream.h"

namespace {

using support::Bytes;

std::string input(const std::string& name) { return std::string(CONTAINER_DIR) + "/" + name; }

struct Case {
    const char* file;
    container::Kind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class ContainerStream : public testing::TestWithParam<Case> {};

// Reads blocks (all when blocks < 0), passing each whole; the video read is returned.
Bytes walk(pulldown::BlockStream& s, int blocks) {
    Bytes video;
    EXPECT_TRUE(s.start().ok());
    for (int i = 0; (blocks < 0 || i < blocks) && s.block_size() > 0; ++i) {
        video.insert(video.end(), s.block(), s.block() + s.block_size());
        EXPECT_LE(s.position(), s.size());
        EXPECT_TRUE(s.read_block(s.block_size()).ok());
    }
    return video;
}

TEST_P(ContainerStream, FinishedIsTheFileAndStoppedKeepsAPrefix) {
    const Case& c = GetParam();
    support::TempFolder dir("container-stream");
    const Bytes file = support::read_file(input(c.file));
    for (bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "stopped");
        const std::string out = dir.path() + (finished ? "/finished" : "/stopped");
        pulldown::BlockStream s;
        s.set_output_name(out.c_str());
        ASSERT_TRUE(s.create_output().ok());
        ASSERT_TRUE(s.open_input(input(c.file).c_str()).ok());
        s.use_container(c.kind, 0);
        const Bytes video = walk(s, finished ? -1 : 12);  // past the first part of the file
        if (finished) {
            EXPECT_EQ(video, support::read_file(input(c.file) + ".es"));
            EXPECT_EQ(s.position(), file.size());
            ASSERT_TRUE(s.flush(0).ok());
            ASSERT_TRUE(s.complete_end_code().ok());
            ASSERT_TRUE(s.put_output_in_place().ok());
        }
        s.close();
        const Bytes written = support::read_file(out);
        if (finished) {
            EXPECT_EQ(written, file);
        } else {
            ASSERT_GT(written.size(), 0u);
            ASSERT_LT(written.size(), file.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), file.begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerStream,
                         testing::Values(Case{"dvd.vob", container::Kind::program},
                                         Case{"small_packets.mpg", container::Kind::program},
                                         Case{"ts.ts", container::Kind::transport},
                                         Case{"m2ts.m2ts", container::Kind::transport_m2ts}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

}  // namespace
