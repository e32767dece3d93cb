// `plughost pulldown` and `flags` on program and transport streams made by ffmpeg: the output has
// the input's size, every changed bit lies in a field the job rewrites (changed offsets mapped back
// to the video through the demuxer's pieces and read with the tests' own MPEG reader), ffprobe
// sees the new values, video and audio decode as before, and refused jobs touch no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "container/demux.h"
#include "files.h"
#include "mpeg_syntax.h"
#include "shell.h"

namespace {

using support::Bytes;
using support::quote;
using support::run;

// CONTAINER_DIR and PLUGHOST are macros that the build has to define, the first as a string
// literal. Every input file of these tests is named relative to that one folder.
std::string input(const std::string& name) { return std::string(CONTAINER_DIR) + "/" + name; }
std::string plughost() { return PLUGHOST; }

// The video elementary stream of a file and, for each of its bytes, its offset in the file.
struct Video {
    // The two vectors run in parallel: es[i] is the byte found at file_offset[i] in the file. Code
    // that turns a position in the video into one in the file relies on their equal length.
    Bytes es;
    std::vector<uint64_t> file_offset;
};

// Maps the video of a whole file, handed to the demuxer in one call. The pieces are ranges of the
// file, so a piece with offset 100 and length 3 adds the bytes at 100, 101 and 102 along with
// those three offsets. A plain number as the second argument converts to a VideoChoice.
Video demux(const Bytes& file, container::VideoChoice stream) {
    const container::Kind kind = container::detect(file.data(), file.size());
    container::Demuxer d(kind, stream);
    std::vector<container::Piece> pieces;
    d.parse(file.data(), file.size(), 0, true, pieces);
    Video v;
    for (const auto& p : pieces)
        for (uint32_t i = 0; i < p.length; ++i) {
            // The byte is taken from the file itself and pushed together with its offset, which
            // keeps es and file_offset in step. The pieces are joined in the order the demuxer
            // gives them.
            v.es.push_back(file[p.offset + i]);
            v.file_offset.push_back(p.offset + i);
        }
    return v;
}

// Non-comment lines of ffmpeg's framemd5 of one stream ("v:0", "a:0"): per frame its times, size
// and checksum.
std::string framemd5(const std::string& path, const std::string& stream) {
    // The '#' lines have to go because framemd5 writes stream properties there, among them the
    // sample aspect ratio, which an aspect edit changes although every frame decodes the same. A
    // stream that does not exist leaves the result empty, so callers check that it is not.
    return run("ffmpeg -v error -i " + quote(path) + " -map 0:" + stream + " -f framemd5 - | grep -v '^#'");
}

// Picks a video by its program number and leaves the rest of the choice at its defaults, as the
// `--program` option in a case's command line does.
container::VideoChoice of_program(uint32_t number) {
    container::VideoChoice c;
    c.program = number;
    return c;
}

// One edit and what must come of it. The name also becomes the suffix of the test's name, so it
// has to be unique and made of letters, digits and underscores.
struct JobCase {
    const char* name;
    const char* file;
    // Goes into the shell command unquoted, so that the shell splits it into separate arguments.
    const char* options;
    // Has to select the same video as the options do. If they differ, the changed bytes map to no
    // video byte and the test stops there.
    container::VideoChoice stream;
    std::set<std::string> fields;  // the only fields in which a bit may change
    // Stands last on the command line, so it may go on into a shell pipeline, as the time code
    // case does.
    const char* probe;             // ffprobe's arguments after the file
    // Compared with each non-empty line up to its first comma, so a case that expects several
    // values has to join them into one line itself.
    const char* probed;            // what it must print, every line
    // Chooses the second stream to compare after v:0: the sound a:0 when true, the other video v:1
    // when false.
    bool audio;
};

// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

// The time code case keeps the first two values and joins them with a slash, because each output
// line is held against a single expected text. The MPEG-1 case asks ffprobe only for the codec;
// that its aspect field was changed, and nothing else, is shown by the bit comparison.
const JobCase job_cases[] = {
    {"dvd_aspect", "dvd.vob", "--aspect 16:9", 0, {"aspect_ratio_information"},
     "-select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0", "16:9", true},
    {"vob_aspect", "vob.vob", "--aspect 4:3", 0, {"aspect_ratio_information"},
     "-select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0", "4:3", true},
    {"vob_with_zero_bytes_in_front", "zeros_in_front.vob", "--aspect 16:9", 0, {"aspect_ratio_information"},
     "-select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0", "16:9", true},
    {"ts_aspect", "ts.ts", "--aspect 16:9", 0, {"aspect_ratio_information"},
     "-select_streams v:0 -show_entries stream=display_aspect_ratio -of csv=p=0", "16:9", true},
    {"m2ts_field_order", "m2ts.m2ts", "--field-order top", 0, {"top_field_first"},
     "-select_streams v:0 -show_entries frame=top_field_first -of csv=p=0", "1", true},
    // Its interlaced pictures (frame_pred_frame_dct 0) may not be marked progressive: the field order.
    {"small_packets_field_order", "small_packets.mpg", "--field-order top", 0, {"top_field_first"},
     "-select_streams v:0 -show_entries frame=top_field_first -of csv=p=0", "1", true},
    // The video's time codes start at 01:00:00:00, which --timecodes alone keeps: counted from zero.
    {"ts_timecodes", "ts.ts", "--start-timecode 00:00:00:00", 0, {"time_code"},
     "-select_streams v:0 -show_frames -of flat | grep 'side_data.*timecode=' | cut -d= -f2 | head -2 | paste -sd/",
     "\"00:00:00:00\"/\"00:00:00:15\"", true},
    {"mpeg1_aspect", "mpeg1.mpg", "--aspect 3", 0, {"aspect_ratio_information"},
     "-select_streams v:0 -show_entries stream=codec_name -of csv=p=0", "mpeg1video", true},
    {"second_video_of_a_transport", "two_videos.ts", "--stream 1 --aspect 16:9", 1, {"aspect_ratio_information"},
     "-select_streams v:1 -show_entries stream=display_aspect_ratio -of csv=p=0", "16:9", false},
    {"second_program_of_a_multiplex", "two_programs.ts", "--program 2 --aspect 16:9", of_program(2),
     {"aspect_ratio_information"},
     "-select_streams p:2:v -show_entries stream=display_aspect_ratio -of csv=p=0", "16:9", true},
};

class ContainerJob : public testing::TestWithParam<JobCase> {};

// Runs the job once and checks the output in three ways: bit by bit against the parsed headers of
// the input, by the values ffprobe reads, and by the decoded frames. The headers come from the
// input, so the fields' positions do not depend on what the job wrote.
TEST_P(ContainerJob, ChangesOnlyTheVideoFieldsAsked) {
    const JobCase& c = GetParam();
    support::TempFolder dir("container-job");
    const std::string in = input(c.file), out = dir.path() + "/out" + std::string(c.file);
    int status = -1;
    run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " " + c.options + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const Bytes before = support::read_file(in), after = support::read_file(out);
    // The comparison below indexes both files with the same offset, so a difference in size has to
    // end the test here.
    ASSERT_EQ(after.size(), before.size());

    // Every changed byte is video, inside a header, and its changed bits inside the fields asked.
    const Video video = demux(before, c.stream);
    // The inverse of video.file_offset: for each byte of the file its index in the elementary
    // stream. SIZE_MAX stays for bytes that are not video, such as packet headers and audio.
    std::vector<size_t> es_of(before.size(), SIZE_MAX);
    for (size_t i = 0; i < video.file_offset.size(); ++i) es_of[video.file_offset[i]] = i;
    const std::vector<mpeg::Header> headers = mpeg::read_headers(video.es);
    std::set<size_t> changed_headers;
    size_t changed_bytes = 0;
    for (size_t at = 0; at < before.size(); ++at) {
        if (before[at] == after[at]) continue;
        ++changed_bytes;
        const size_t es = es_of[at];
        ASSERT_NE(es, SIZE_MAX) << "byte " << at << " of the file is no video byte";
        // Finds the last header that starts at or before the byte: upper_bound gives the first one
        // starting after it, and the step back gives its predecessor. With headers at 0, 140 and
        // 200, byte 147 leads to 200 and then back to 140. The headers have to be sorted by offset
        // for this.
        auto h = std::upper_bound(headers.begin(), headers.end(), es,
                                  [](size_t o, const mpeg::Header& x) { return o < x.offset; });
        // A changed byte in front of the first header belongs to none, and stepping back from
        // begin() would leave the range.
        ASSERT_NE(h, headers.begin());
        --h;
        changed_headers.insert(h->offset);
        // The bits set here are exactly those that differ between the input and the output.
        const uint8_t bits = before[at] ^ after[at];
        for (int b = 0; b < 8; ++b) {
            if (!(bits & (0x80 >> b))) continue;
            // Bits are counted from the first byte of the start code, the most significant bit of
            // each byte first, as the fields' positions are. Byte 7 of a header with b = 2 gives 7
            // * 8 + 2 = 58, which lies in the aspect field of a sequence header, bits 56 to 59.
            const size_t bit = (es - h->offset) * 8 + static_cast<size_t>(b);
            bool inside = false;
            // A field covers the bits from f.bit up to but not including f.bit + f.width. A
            // changed bit that lies in a field the case does not name, or in no field at all,
            // leaves inside false.
            for (const mpeg::Field& f : h->fields)
                if (c.fields.count(std::string(f.name)) && f.bit <= bit && bit < f.bit + static_cast<size_t>(f.width))
                    inside = true;
            EXPECT_TRUE(inside) << "bit " << bit << " of the header at " << h->offset << " (file byte " << at << ")";
        }
    }
    // Without this, a job that only copied its input would pass the loop above without a single
    // check.
    EXPECT_GT(changed_bytes, 0u);
    EXPECT_GT(changed_headers.size(), 0u);

    // ffprobe sees the new values, on every picture or sequence it lists.
    std::istringstream probed(run("ffprobe -v error " + quote(out) + " " + c.probe));
    size_t lines = 0;
    for (std::string line; std::getline(probed, line);) {
        if (line.empty()) continue;
        ++lines;
        // ffprobe may add more columns after the value asked for. Where a line has no comma, find
        // returns npos and substr takes the whole line.
        EXPECT_EQ(line.substr(0, line.find(',')), c.probed);
    }
    // If ffprobe printed nothing, the loop would have compared nothing, so at least one line is
    // required.
    EXPECT_GT(lines, 0u);

    // The pictures and the sound decode as before, at the same times.
    for (const std::string stream : {"v:0", "v:1", "a:0"}) {
        // v:0 is compared in every case. With audio true, v:1 is skipped and a:0 compared; with
        // audio false it is the other way round, which suits the transport stream with two videos.
        if ((stream == "a:0") != c.audio && stream != "v:0") continue;
        const std::string want = framemd5(in, stream);
        // Two failed ffmpeg runs would both give an empty text and compare equal, so the input has
        // to yield frames first.
        EXPECT_FALSE(want.empty()) << stream;
        EXPECT_EQ(framemd5(out, stream), want) << stream;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerJob, testing::ValuesIn(job_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerJob, AnAspectEditOfADvdKeepsItsNavigationPacketsAndAudio) {
    support::TempFolder dir("container-job");
    const std::string in = input("dvd.vob"), out = dir.path() + "/fixed.vob";
    const Bytes before = support::read_file(in);
    // The start code of private stream 2, which carries a DVD's navigation packets. The input must
    // hold at least one, or the test would prove nothing about them.
    const uint8_t navigation[] = {0, 0, 1, 0xBF};
    ASSERT_NE(std::search(before.begin(), before.end(), navigation, navigation + 4), before.end());
    int status = -1;
    run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " --aspect 16:9 2>&1", &status);
    ASSERT_EQ(status, 0);
    const Bytes after = support::read_file(out);
    ASSERT_EQ(after.size(), before.size());
    // Only the sequence headers' aspect nibble: byte 7 after the prefix, its upper four bits.
    const Video video = demux(before, 0);
    // The file offsets of the bytes that may change. The 7 is added inside the video before the
    // lookup, because a packet boundary may fall within a sequence header and its bytes then do
    // not lie side by side in the file.
    std::set<uint64_t> aspect_bytes;
    for (const mpeg::Header& h : mpeg::read_headers(video.es))
        if (h.kind == mpeg::Kind::sequence_header) aspect_bytes.insert(video.file_offset[h.offset + 7]);
    size_t changed = 0;
    for (size_t at = 0; at < before.size(); ++at)
        if (before[at] != after[at]) {
            ++changed;
            EXPECT_TRUE(aspect_bytes.count(at)) << at;
            // The lower four bits of that byte hold the frame rate code, which an aspect edit has
            // to leave alone.
            EXPECT_EQ((before[at] ^ after[at]) & 0x0F, 0);
        }
    // The loop shows that nothing else changed; the equal count shows that no sequence header was
    // passed over. This needs an input in which no header already has the new ratio.
    EXPECT_EQ(changed, aspect_bytes.size());
}

// A job that must be turned down before it writes. The text in said is only a part of the message,
// so the words around it are free to change.
struct Refused {
    const char* name;
    const char* file;
    const char* options;
    const char* said;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

const Refused refusals[] = {
    {"pulldown_on_interlaced_video", "ts.ts", "--pulldown", "interlaced"},
    {"new_frame_rate", "m2ts.m2ts", "--frame-rate 25 --aspect 3", "a frame rate of 25 changes the video's timing"},
    {"nothing_asked", "dvd.vob", "--stream 0", "no edit was asked for"},
    {"audio_only", "audio_only.ts", "--aspect 3", "without MPEG-1 or MPEG-2 video"},
    {"mpeg4_video", "mpeg4_video.ts", "--aspect 3", "without MPEG-1 or MPEG-2 video"},
    {"no_such_stream", "ts.ts", "--stream 2 --aspect 3", "without video stream 2"},
    {"no_such_program", "two_programs.ts", "--program 3 --aspect 3",
     "without MPEG-1 or MPEG-2 video in program 3 (program 1: video PID 0x100; program 2: video PID 0x101)"},
    {"no_such_pid", "two_programs.ts", "--pid 0x102 --aspect 3", "without video PID 0x102"},
    {"pid_of_a_program_stream", "dvd.vob", "--pid 0x100 --aspect 3", "which has no programs or PIDs"},
};

class ContainerRefusal : public testing::TestWithParam<Refused> {};

// Each refusal is tried on an output that already exists and on one that does not, since a job
// that opened its output too early would truncate the first or create the second.
TEST_P(ContainerRefusal, TouchesNoFile) {
    const Refused& c = GetParam();
    support::TempFolder dir("container-refusal");
    const std::string there = dir.path() + "/there.out", fresh = dir.path() + "/fresh.out";
    const Bytes old = {'o', 'l', 'd'};
    support::write_file(there, old);
    for (const std::string& out : {there, fresh}) {
        int status = -1;
        const std::string said =
            run(plughost() + " pulldown " + quote(input(c.file)) + " " + quote(out) + " " + c.options + " 2>&1", &status);
        // Exit status 2 is the refusal; the message is shown along with it should another status
        // come back.
        EXPECT_EQ(status, 2) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    EXPECT_EQ(support::read_file(there), old);
    EXPECT_EQ(support::file_size(fresh), 0u);
    // The same as JSON, with its reason.
    int status = -1;
    // Standard error is dropped here, so the refusal has to be found in the JSON on standard
    // output.
    const std::string json = run(plughost() + " pulldown " + quote(input(c.file)) + " " + quote(fresh) + " " +
                                     c.options + " --json 2>/dev/null",
                                 &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(json.find("\"refused\""), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerRefusal, testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The same label has to appear in the text and in the JSON. PIDs can be given in decimal or
// hexadecimal: `--pid 257` selects the video reported as PID 0x101.
TEST(ContainerFlags, NameTheVideoStreamAndListItsPictures) {
    struct Case {
        const char* file;
        const char* options;
        const char* label;
    } cases[] = {{"dvd.vob", "", "stream id 0xE0"},
                 {"ts.ts", "", "PID 0x100 (stream id 0xE0)"},
                 {"m2ts.m2ts", "", "PID 0x1011 (stream id 0xE0)"},
                 {"two_videos.ts", "--stream 1", "PID 0x101 (stream id 0xE0)"},
                 {"two_programs.ts", "--pid 257", "PID 0x101 (stream id 0xE0) in program 2"}};
    for (const Case& c : cases) {
        int status = -1;
        const std::string text = run(plughost() + " flags " + quote(input(c.file)) + " " + c.options, &status);
        EXPECT_EQ(status, 0) << c.file;
        EXPECT_NE(text.find(std::string("video ") + c.label), std::string::npos) << text;
        const std::string json = run(plughost() + " flags " + quote(input(c.file)) + " " + c.options + " --json");
        // The closing quote is left out of the text searched for, so the label only has to begin
        // the value and more may follow it.
        EXPECT_NE(json.find(std::string("\"video\": \"") + c.label), std::string::npos) << c.file;
    }
    // The programs, for --program and --pid, in flags and info alike.
    const std::string listed = "programs: program 1: video PID 0x100; program 2: video PID 0x101";
    EXPECT_NE(run(plughost() + " flags " + quote(input("two_programs.ts")) + " --limit 1").find(listed),
              std::string::npos);
    EXPECT_NE(run(plughost() + " info " + quote(input("two_programs.ts"))).find(listed), std::string::npos);
    const std::string json = run(plughost() + " info " + quote(input("two_programs.ts")) + " --json");
    // The searches below start here, so that they cannot be met by the first program's entry. They
    // rely on the map PID and the video PIDs being written after the program number.
    const size_t second = json.find("\"program_number\": 2");
    ASSERT_NE(second, std::string::npos) << json;
    EXPECT_NE(json.find("\"map_pid\": 4097", second), std::string::npos) << json;
    // The inner search finds the key and the outer one a number after it. If the key is absent,
    // the outer search starts at npos and fails too. The JSON gives PIDs in decimal: 257 is 0x101
    // and the 4097 above is 0x1001.
    EXPECT_NE(json.find("257", json.find("\"video_pids\"", second)), std::string::npos) << json;
    int status = -1;
    const std::string said = run(plughost() + " flags " + quote(input("audio_only.ts")) + " 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(said.find("without MPEG-1 or MPEG-2 video"), std::string::npos) << said;
}

// Zero bytes before a program stream's first pack header: the job, flags, the dry run and the
// probe all take it for the program stream it is, as they take the file without them.
TEST(ZeroBytesInFront, EveryReaderTakesTheFileForItsProgramStream) {
    const std::string plain = input("vob.vob"), zeros = input("zeros_in_front.vob");
    // Puts the plain file's path in place of the other one, so that two reports can be compared as
    // whole texts. The loop ends because the path put in does not contain the one searched for.
    const auto same_name = [&](std::string text) {
        for (size_t at; (at = text.find(zeros)) != std::string::npos;) text.replace(at, zeros.size(), plain);
        return text;
    };
    for (const char* command : {"flags", "flags --json", "info --json"}) {
        SCOPED_TRACE(command);
        int status = -1;
        const std::string want = run(plughost() + " " + command + " " + quote(plain) + " 2>&1");
        // Makes sure that the reference output holds a real result; otherwise two equal error
        // messages would pass as agreement.
        EXPECT_NE(want.find(command[0] == 'f' ? "stream id 0xE0" : "\"duration\""), std::string::npos) << want;
        EXPECT_EQ(same_name(run(plughost() + " " + command + " " + quote(zeros) + " 2>&1", &status)), want);
        EXPECT_EQ(status, 0);
    }
    // The dry run's tallies and first pictures (its sizes are six bytes apart).
    support::TempFolder dir("zeros-in-front");
    // Cuts the JSON from the "fields" key up to the "settings" key, which leaves out the file
    // sizes that differ. If either key is missing or they come in the other order, the whole JSON
    // is returned, so a failed comparison shows what was printed.
    const auto changes = [&](const std::string& in, int* status) {
        const std::string json = run(plughost() + " pulldown " + quote(in) + " " + quote(dir.path() + "/out.vob") +
                                         " --aspect 16:9 --dry-run --json 2>/dev/null",
                                     status);
        const size_t from = json.find("\"fields\""), to = json.find("\"settings\"");
        return from < to && to != std::string::npos ? json.substr(from, to - from) : json;
    };
    int status = -1;
    const std::string want = changes(plain, nullptr);
    EXPECT_NE(want.find("\"changed\": 4"), std::string::npos) << want;
    EXPECT_EQ(changes(zeros, &status), want);
    EXPECT_EQ(status, 0);
}

// The expected number is counted with the tests' own reader from the input's video, so the job's
// tally is checked against an independent count.
TEST(ContainerDryRun, CountsTheHeadersItWouldChangeAndWritesNothing) {
    support::TempFolder dir("container-dry-run");
    const std::string out = dir.path() + "/never.ts";
    const Video video = demux(support::read_file(input("ts.ts")), 0);
    size_t sequences = 0;
    for (const mpeg::Header& h : mpeg::read_headers(video.es)) sequences += h.kind == mpeg::Kind::sequence_header;
    int status = -1;
    const std::string json =
        run(plughost() + " pulldown " + quote(input("ts.ts")) + " " + quote(out) + " --aspect 16:9 --dry-run --json",
            &status);
    EXPECT_EQ(status, 0) << json;
    const size_t field = json.find("\"aspect_ratio_information\"");
    ASSERT_NE(field, std::string::npos) << json;
    // Searching from the field's name onwards keeps the tally of an earlier field from matching.
    EXPECT_NE(json.find("\"changed\": " + std::to_string(sequences), field), std::string::npos) << json;
    EXPECT_EQ(support::file_size(out), 0u);
}

}  // namespace

namespace {

// The aspect_ratio_information of every sequence header of a video stream, in order.
std::vector<uint32_t> aspects(const Bytes& es) {
    std::vector<uint32_t> a;
    for (const mpeg::Header& h : mpeg::read_headers(es))
        if (h.kind == mpeg::Kind::sequence_header)
            for (const mpeg::Field& f : h.fields)
                if (f.name == "aspect_ratio_information") a.push_back(f.value);
    return a;
}

// Counts the matches that lie wholly within the first end bytes; end must not exceed the size of
// b. Each search resumes one byte after the last match, so overlapping matches count too. When
// nothing more is found, search returns the end of the range, which stops the loop.
size_t count_of(const Bytes& b, size_t end, const std::vector<uint8_t>& pattern) {
    size_t n = 0;
    for (auto at = b.begin(); (at = std::search(at, b.begin() + static_cast<std::ptrdiff_t>(end), pattern.begin(),
                                                pattern.end())) != b.begin() + static_cast<std::ptrdiff_t>(end);
         ++at)
        ++n;
    return n;
}

struct Cut {
    const char* name;
    const char* file;
    size_t cut_at;  // the bytes left out at the start: a packet's or a pack's boundary, inside a group
};
void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

// The first cut drops 300 transport packets of 188 bytes, 56400 bytes in all, and the second 40
// blocks of 2048, 81920 bytes. The third goes 1000 bytes further than such a multiple, so reading
// starts in the middle of a pack.
const Cut cuts[] = {
    {"broadcast_ts_cut_mid_gop", "ts.ts", 188 * 300},
    {"vob_cut_at_a_pack", "dvd.vob", 2048 * 40},
    {"mpeg1_system_stream_cut_inside_a_pack", "mpeg1.mpg", 2048 * 40 + 1000},
    {"elementary_stream_cut_mid_gop", "ts.ts.es", 100000},
};

class MidStream : public testing::TestWithParam<Cut> {};

// Cuts the front off a stream and works out from the remaining video what the job should report as
// its lead: the bytes and pictures before the first sequence header. Then it checks the report,
// the output, and what ffprobe and flags make of it.
TEST_P(MidStream, IsEditedFromItsFirstSequenceHeaderAndSaysWhatCameBefore) {
    const Cut& c = GetParam();
    support::TempFolder dir("mid-stream");
    const Bytes whole = support::read_file(input(c.file));
    const Bytes cut(whole.begin() + static_cast<std::ptrdiff_t>(c.cut_at), whole.end());
    const std::string in = dir.path() + "/cut-" + c.file, out = dir.path() + "/out-" + c.file;
    support::write_file(in, cut);
    const Video video = demux(cut, 0);
    const uint8_t sequence[] = {0, 0, 1, 0xB3};
    // An index into the elementary stream, not into the file. If there is no sequence header,
    // search returns the end and first equals the stream's size, which the second assertion below
    // catches.
    const size_t first = static_cast<size_t>(
        std::search(video.es.begin(), video.es.end(), sequence, sequence + 4) - video.es.begin());
    ASSERT_GT(first, 0u);
    ASSERT_LT(first, video.es.size());
    // Counts the picture start codes in front of the first sequence header; these are the pictures
    // the job leaves unedited.
    const size_t pictures = count_of(video.es, first, {0, 0, 1, 0});
    ASSERT_GT(pictures, 0u) << "the cut lies inside a group";

    int status = -1;
    const std::string json = run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " --aspect 16:9 --json",
                                 &status);
    ASSERT_EQ(status, 0) << json;
    EXPECT_NE(json.find("\"lead_bytes\": " + std::to_string(first)), std::string::npos) << json;
    EXPECT_NE(json.find("\"lead_pictures\": " + std::to_string(pictures)), std::string::npos) << json;
    EXPECT_NE(json.find("begins mid-stream: the " + std::to_string(first) + " bytes of its video"), std::string::npos);

    // Everything before the first sequence header as it was; every sequence header from it on 16:9.
    const Bytes after = support::read_file(out);
    ASSERT_EQ(after.size(), cut.size());
    // Translated back to the file, so that the comparison also covers the packet headers and the
    // audio lying before that point.
    const uint64_t first_in_file = video.file_offset[first];
    EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(first_in_file), after.begin()));
    const std::vector<uint32_t> edited = aspects(demux(after, 0).es);
    // Compares the counts first: a header lost from the output would otherwise go unnoticed by the
    // loop over the values that remain.
    ASSERT_EQ(edited.size(), aspects(video.es).size());
    for (uint32_t a : edited) EXPECT_EQ(a, 3u);
    // ffprobe reads the display ratio the job gives the whole file.
    const std::string whole_out = dir.path() + "/whole-" + c.file;
    run(plughost() + " pulldown " + quote(input(c.file)) + " " + quote(whole_out) + " --aspect 16:9 2>&1", &status);
    ASSERT_EQ(status, 0);
    // ffprobe can list a stream more than once, under its program and on its own, so only the
    // first line is kept.
    const auto ratio = [](const std::string& f) {
        return run("ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio -of "
                   "default=nw=1:nk=1 " + quote(f) + " | head -1");
    };
    EXPECT_EQ(ratio(out), ratio(whole_out));
    // The input must show another ratio, or the agreement above would say nothing about the edit.
    EXPECT_NE(ratio(out), ratio(input(c.file)));

    // flags lists the pictures from the first sequence header and says how many it did not.
    const std::string said = run(plughost() + " flags " + quote(in) + " --limit 1 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("(" + std::to_string(pictures) + " pictures) are not listed"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Files, MidStream, testing::ValuesIn(cuts),
                         [](const auto& info) { return std::string(info.param.name); });

// The 13-bit PID of a transport packet: the low five bits of byte 1 and all of byte 2. Bytes 0x41
// and 0x00 give 0x01 << 8 | 0x00 = 0x100; the mask drops the flags in the top three bits.
uint32_t pid_of(const uint8_t* p) { return static_cast<uint32_t>(p[1] & 0x1F) << 8 | p[2]; }

TEST(ContainerDamage, PacketsThatCannotBeReadAreAWarningWithTheirOffsets) {
    support::TempFolder dir("container-damage");
    Bytes b = support::read_file(input("ts.ts"));
    const uint32_t pid = 0x100;
    // The transport error flag on the first four video packets that begin a PES packet.
    std::vector<uint64_t> flagged;
    // Steps through whole packets of 188 bytes, which needs a file that starts on a packet
    // boundary. The 0x40 bit marks a packet in which a PES packet begins.
    for (size_t at = 0; at + 188 <= b.size() && flagged.size() < 4; at += 188)
        if (pid_of(&b[at]) == pid && (b[at + 1] & 0x40)) {
            b[at + 1] |= 0x80;
            flagged.push_back(at);
        }
    const std::string in = dir.path() + "/damaged.ts", out = dir.path() + "/out.ts";
    support::write_file(in, b);
    int status = -1;
    const std::string json =
        run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " --aspect 16:9 --json 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_NE(json.find("\"unreadable_packets\": 4"), std::string::npos) << json;
    for (uint64_t at : flagged) EXPECT_NE(json.find(std::to_string(at)), std::string::npos) << at;
    const std::string said = run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " --aspect 16:9 2>&1");
    EXPECT_NE(said.find("warning: 4 packets that may hold video could not be read"), std::string::npos) << said;
    // The warning has to list the offsets in file order, separated by a comma and a space.
    EXPECT_NE(said.find("at byte " + std::to_string(flagged[0]) + ", " + std::to_string(flagged[1])),
              std::string::npos)
        << said;
}

TEST(ContainerDamage, AContinuityCounterThatNeverMovesLosesNoVideo) {
    support::TempFolder dir("container-counter");
    Bytes b = support::read_file(input("ts.ts"));
    for (size_t at = 0; at + 188 <= b.size(); at += 188)
        if (pid_of(&b[at]) == 0x100) b[at + 3] &= 0xF0;
    const std::string in = dir.path() + "/stuck.ts", out = dir.path() + "/out.ts";
    support::write_file(in, b);
    int status = -1;
    const std::string json =
        run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " --aspect 16:9 --json 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_NE(json.find("\"unreadable_packets\": 0"), std::string::npos) << json;
    // Every sequence header edited: ffmpeg's own demuxer reads the video of the output.
    const std::string es = dir.path() + "/out.m2v";
    // demux() goes through container::Demuxer, so a packet dropped there would be missing from its
    // count as well. An outside reader does not share that blind spot.
    support::must_run("ffmpeg -v error -y -i " + quote(out) + " -map 0:v -c copy -f rawvideo " + quote(es));
    const std::vector<uint32_t> edited = aspects(support::read_file(es));
    ASSERT_EQ(edited.size(), aspects(support::read_file(input("ts.ts.es"))).size());
    for (uint32_t a : edited) EXPECT_EQ(a, 3u);
}

}  // namespace

namespace {

TEST(ContainerProgress, AJobOnATerminalShowsTheBarAndTheTextsAsTheyCome) {
    // OUT a named pipe read only after a while: the job waits for it, long enough for the bar to be
    // drawn before the finish, on a terminal that script(1) makes.
    support::TempFolder dir("container-progress");
    const std::string fifo = dir.path() + "/out.fifo";
    support::must_run("mkfifo " + quote(fifo));
    const std::string said =
        run("(sleep 1; cat " + quote(fifo) + " > /dev/null) & script -qec \"" + plughost() + " pulldown " +
            quote(input("ts.ts")) + " " + quote(fifo) + " --aspect 16:9\" /dev/null; wait");
    const size_t started = said.find("Start process...");
    const size_t bar = said.find("] ");
    const size_t finished = said.find("Process finished after");
    ASSERT_NE(started, std::string::npos) << said;
    ASSERT_NE(finished, std::string::npos) << said;
    ASSERT_NE(bar, std::string::npos) << said;
    // The bar has to come before the closing message; one drawn only after the end would not show
    // progress.
    EXPECT_LT(bar, finished) << said;
    EXPECT_NE(said.find(" pictures  "), std::string::npos) << said;
    // Without a terminal: the texts, no bar.
    const std::string plain = run(plughost() + " pulldown " + quote(input("ts.ts")) + " " +
                                  quote(dir.path() + "/out.ts") + " --aspect 16:9 2>&1");
    EXPECT_NE(plain.find("Start process..."), std::string::npos) << plain;
    EXPECT_EQ(plain.find(" MB  "), std::string::npos) << plain;
}

}  // namespace

namespace {

// A container on standard input or from a named pipe: told from its first bytes and edited, the
// same bytes as the job on the file writes.
TEST(PipedInput, IsToldFromItsFirstBytesAndEditedAsTheFileIs) {
    struct Case {
        const char* file;
        const char* options;
    } cases[] = {{"dvd.vob", "--aspect 16:9"},
                 {"ts.ts", "--aspect 16:9"},
                 {"m2ts.m2ts", "--field-order top"},
                 {"two_programs.ts", "--program 2 --aspect 16:9"},
                 {"ts.ts.es", "--aspect 16:9"}};
    support::TempFolder dir("piped-input");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = input(c.file), from_file = dir.path() + "/file.out", piped = dir.path() + "/pipe.out";
        int status = -1;
        run(plughost() + " pulldown " + quote(in) + " " + quote(from_file) + " " + c.options + " 2>&1", &status);
        ASSERT_EQ(status, 0);
        // The `-` in place of the input path means standard input. The status of a pipeline is
        // that of its last command, so it is plughost's and not cat's.
        const std::string said =
            run("cat " + quote(in) + " | " + plughost() + " pulldown - " + quote(piped) + " " + c.options + " 2>&1",
                &status);
        EXPECT_EQ(status, 0) << said;
        // The comparison is made inside EXPECT_TRUE so that a mismatch prints the job's messages
        // and not the contents of two whole files.
        EXPECT_TRUE(support::read_file(piped) == support::read_file(from_file)) << said;
    }
    // Cut mid-stream, from a named pipe: edited from its first sequence header, as the file is.
    const Bytes whole = support::read_file(input("ts.ts"));
    const std::string cut = dir.path() + "/cut.ts", fifo = dir.path() + "/in.fifo";
    support::write_file(cut, Bytes(whole.begin() + 188 * 300, whole.end()));
    support::must_run("mkfifo " + quote(fifo));
    int status = -1;
    run(plughost() + " pulldown " + quote(cut) + " " + quote(dir.path() + "/file.out") + " --aspect 16:9 2>&1", &status);
    ASSERT_EQ(status, 0);
    // The writer has to run in the background: cat blocks on opening the pipe until plughost opens
    // the other end, and in the foreground the command would never get that far.
    const std::string said = run("(cat " + quote(cut) + " > " + quote(fifo) + " &) ; " + plughost() + " pulldown " +
                                     quote(fifo) + " " + quote(dir.path() + "/pipe.out") + " --aspect 16:9 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("'" + fifo + "' begins mid-stream"), std::string::npos) << said;
    EXPECT_TRUE(support::read_file(dir.path() + "/pipe.out") == support::read_file(dir.path() + "/file.out"));
    // flags reads the named pipe's container as it reads the file.
    const std::string listed = run("(cat " + quote(input("two_programs.ts")) + " > " + quote(fifo) + " &) ; " +
                                   plughost() + " flags " + quote(fifo) + " --pid 0x101 --json");
    const std::string from_file = run(plughost() + " flags " + quote(input("two_programs.ts")) + " --pid 0x101 --json");
    // All but the file's name.
    const auto after_name = [](const std::string& j) { return j.substr(j.find("\"video\"")); };
    // Checked before after_name is used, because substr throws when the key is missing and find
    // returns npos.
    ASSERT_NE(listed.find("\"video\""), std::string::npos) << listed;
    EXPECT_EQ(after_name(listed), after_name(from_file));
}

}  // namespace
