// The playing time of a video elementary stream counted from its headers, against ffprobe's
// decoded pictures and their repeated fields; and the probe's published duration that uses it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "files.h"
#include "hostemu.h"
#include "media_files.h"
#include "probe/elementary_stream.h"
#include "probe_library.h"

namespace {

using media_files::path;
using probe::count_elementary_stream;
using probe::ElementaryTiming;

// What ffprobe decodes: each frame shows 2 + repeat_pict fields (repeat_pict is 1 for a repeated
// field, 2 or 4 for a frame shown twice or three times), at the stream's frame rate.
struct Decoded {
    int64_t fields = 0;
    double rate = 0;
    double seconds() const { return double(fields) / (2 * rate); }
};

Decoded ffprobe_fields(const std::string& file) {
    Decoded d;
    std::istringstream lines(
        media_files::run("ffprobe -v error -show_entries frame=repeat_pict -of default=nw=1:nk=1 '" + file + "'"));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) d.fields += 2 + std::stoll(line);
    d.rate = media_files::fraction(media_files::ffprobe(file).video["avg_frame_rate"]);
    return d;
}

// The editor's own soft 3:2 output of a 23.976 stream, made by the command-line host.
std::string editor_output(const std::string& name, const std::string& options) {
    const std::string out = support::temp_dir() + "/" + name;  // of this process alone
    const std::string command = std::string(PLUGHOST) + " pulldown '" + path("elementary.m2v") + "' '" + out + "' " +
                                options + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
}

// Read sizes that cut the headers at every kind of place, and the one the probe uses.
constexpr size_t read_sizes[] = {1, 2, 3, 7, 9, 10, 4093, 65539, probe::elementary_read_size};

void expect_counted_like_ffprobe(const std::string& file) {
    const Decoded decoded = ffprobe_fields(file);
    ASSERT_GT(decoded.fields, 0);
    ASSERT_GT(decoded.rate, 0);
    ElementaryTiming first;
    ASSERT_TRUE(count_elementary_stream(file, first));
    EXPECT_EQ(first.fields, decoded.fields);
    EXPECT_NEAR(first.seconds, decoded.seconds(), 1e-9);
    for (size_t size : read_sizes) {
        SCOPED_TRACE(size);
        ElementaryTiming t;
        ASSERT_TRUE(count_elementary_stream(file, t, size));
        EXPECT_EQ(t.pictures, first.pictures);
        EXPECT_EQ(t.fields, first.fields);
        EXPECT_EQ(t.seconds, first.seconds);
    }
}

TEST(ElementaryDuration, CountsTheFieldsFfprobeDecodes) {
    for (const char* file : {"elementary.m2v", "es_tff.m2v", "es_bff.m2v", "es_pal.m2v", "es_mpeg1.m1v",
                             "es_12fps.m2v", "es_soft32.m2v"}) {
        SCOPED_TRACE(file);
        expect_counted_like_ffprobe(path(file));
    }
}

// The editor's 3:2 output: with progressive_sequence cleared each flagged picture shows three
// fields; kept at 1, the same flag shows the frame two or three times.
TEST(ElementaryDuration, CountsTheEditorsSoftTelecine) {
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"soft_interlaced.m2v", "--pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear"},
        // plughost refuses this job unless forced: decoders show the flagged frames twice or three times.
        {"soft_progressive.m2v", "--pulldown --frame-rate 29.97 --timecodes --force"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = editor_output(c.name, c.options);
        expect_counted_like_ffprobe(out);
        std::remove(out.c_str());
    }
}

// Each sequence counts at its own rate: two streams one after the other take the sum of their times.
TEST(ElementaryDuration, EachSequenceAtItsOwnRate) {
    const Decoded first = ffprobe_fields(path("elementary.m2v"));
    const Decoded second = ffprobe_fields(path("es_pal.m2v"));
    ASSERT_NE(first.rate, second.rate);
    ElementaryTiming t;
    ASSERT_TRUE(count_elementary_stream(path("es_joined.m2v"), t));
    EXPECT_EQ(t.fields, first.fields + second.fields);
    EXPECT_NEAR(t.seconds, first.seconds() + second.seconds(), 1e-9);
}

// Bits written most significant first, for a stream made field by field.
class BitWriter {
public:
    void u(int width, uint32_t value) {
        for (int i = width - 1; i >= 0; --i) {
            if (bit_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bit_ % 8));
            ++bit_;
        }
    }
    void start_code(uint8_t value) {
        while (bit_ % 8) u(1, 0);
        for (uint8_t b : {0x00, 0x00, 0x01}) u(8, b);
        u(8, value);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bit_ = 0;
};

struct Picture {
    uint32_t picture_structure, top_field_first, repeat_first_field;
};

// A 25 fps MPEG-2 sequence with the pictures given, each with a slice of filler.
std::vector<uint8_t> made_stream(uint32_t progressive_sequence, const std::vector<Picture>& pictures) {
    BitWriter w;
    w.start_code(0xB3);  // sequence_header
    w.u(12, 720), w.u(12, 576), w.u(4, 2), w.u(4, 3);  // sizes, aspect_ratio_information, frame_rate_code 25
    w.u(18, 20000), w.u(1, 1), w.u(10, 112), w.u(1, 0), w.u(1, 0), w.u(1, 0);
    w.start_code(0xB5);  // sequence_extension
    w.u(4, 1), w.u(8, 0x48), w.u(1, progressive_sequence), w.u(2, 1), w.u(2, 0), w.u(2, 0);
    w.u(12, 0), w.u(1, 1), w.u(8, 0), w.u(1, 0), w.u(2, 0), w.u(5, 0);
    uint32_t temporal_reference = 0;
    for (const Picture& p : pictures) {
        w.start_code(0x00);  // picture_header
        w.u(10, temporal_reference++), w.u(3, 1), w.u(16, 0xFFFF), w.u(1, 0);
        w.start_code(0xB5);  // picture_coding_extension
        w.u(4, 8);
        for (int i = 0; i < 4; ++i) w.u(4, 15);
        w.u(2, 0), w.u(2, p.picture_structure), w.u(1, p.top_field_first), w.u(1, 1), w.u(1, 0), w.u(1, 0);
        w.u(1, 0), w.u(1, 0), w.u(1, p.repeat_first_field), w.u(1, 0), w.u(1, progressive_sequence), w.u(1, 0);
        w.start_code(0x01);  // a slice
        for (int i = 0; i < 40; ++i) w.u(8, 0xA5);
    }
    w.start_code(0xB7);
    return w.bytes();
}

// Field pictures (which the encoders here do not write) count one field each, and a repeated
// frame in a progressive sequence two or three frames, as the standard displays them.
TEST(ElementaryDuration, FieldPicturesAndRepeatedFramesFromTheStandard) {
    const struct {
        const char* what;
        uint32_t progressive_sequence;
        std::vector<Picture> pictures;
        int64_t fields;
    } cases[] = {
        {"a pair of field pictures, top first", 0, {{1, 1, 0}, {2, 1, 0}}, 2},
        {"a pair of field pictures, bottom first", 0, {{2, 0, 0}, {1, 0, 0}}, 2},
        {"field pairs around a frame with a repeated field", 0, {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}, {2, 0, 0}, {1, 0, 0}}, 7},
        {"frames shown once, twice, three times", 1, {{3, 0, 0}, {3, 0, 1}, {3, 1, 1}}, 12},
    };
    const std::string file = support::temp_dir() + "/made.m2v";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = made_stream(c.progressive_sequence, c.pictures);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (size_t size : read_sizes) {
            ElementaryTiming t;
            ASSERT_TRUE(count_elementary_stream(file, t, size));
            EXPECT_EQ(t.pictures, int64_t(c.pictures.size()));
            EXPECT_EQ(t.fields, c.fields);
            EXPECT_DOUBLE_EQ(t.seconds, double(c.fields) / 50);
        }
    }
    std::remove(file.c_str());
}

// Only a file that begins with a sequence header and holds a picture is counted; the others keep
// the framework's answer.
TEST(ElementaryDuration, OtherFilesAreNotCounted) {
    for (const char* file : {"program.mpg", "long_program.mpg", "movie.mp4", "movie.mkv", "sound.wav", "text.txt",
                             "es_header_only.m2v", "missing.m2v"}) {
        SCOPED_TRACE(file);
        ElementaryTiming t;
        EXPECT_FALSE(count_elementary_stream(path(file), t));
    }
}

// Through the real library: the published duration is the counted time of the stream, within a field.
TEST(ElementaryDuration, ProbePublishesTheCountedTime) {
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
    ASSERT_TRUE(plugin) << error;
    const std::string soft = editor_output("published_soft.m2v", "--pulldown --frame-rate 29.97 --progressive-sequence clear");
    for (const std::string& file : {path("es_soft32.m2v"), path("es_bff.m2v"), path("es_mpeg1.m1v"), soft}) {
        SCOPED_TRACE(file);
        const Decoded decoded = ffprobe_fields(file);
        probe_library::Vars published;
        ASSERT_EQ(probe_library::call(*plugin, "DXGETINFO", {file}, published), 0);
        std::string duration;
        for (const auto& [name, value] : published)
            if (name == "velmor.dx_dur") duration = value;
        EXPECT_NEAR(std::stod(duration), decoded.seconds(), 0.5 / decoded.rate);
    }
    std::remove(soft.c_str());
}

}  // namespace
