// Pull-down added and removed inside VOB, .mpg, .ts and .m2ts files of 23.976 film (and 25 fps
// video) with AC-3 audio, at 29.97 and at the tool's other rates:
// the output has the input's size, only the video's PTS and DTS bytes (and the DVD navigation
// times) change, ffprobe reads the repeat flags with PTS steps equal to the pictures' durations, the
// audio decodes as before, the video ends where it did to within a field, GStreamer plays the file
// to its end with no new time-stamp warning, and the removal gives the source's time stamps back.
// Each job done in place (--in-place) ends as the copy, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "container/demux.h"
#include "files.h"
#include "shell.h"

namespace {

using support::Bytes;
using support::quote;
using support::run;

std::string input(const std::string& name) { return std::string(FILM_DIR) + "/" + name; }
std::string plughost() { return PLUGHOST; }

constexpr long long field_ticks = 1502;  // 90000 / 59.94, rounded up

// ffprobe's entries of a file, one map of key to value per line ("N/A" a value of -1).
std::vector<std::map<std::string, long long>> probe(const std::string& path, const std::string& entries) {
    std::istringstream text(run("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                                " -of compact=p=0 " + quote(path)));
    std::vector<std::map<std::string, long long>> out;
    for (std::string line; std::getline(text, line);) {
        std::map<std::string, long long> values;
        std::istringstream items(line);
        for (std::string item; std::getline(items, item, '|');)
            if (const size_t eq = item.find('='); eq != std::string::npos)
                values[item.substr(0, eq)] = item.compare(eq + 1, 3, "N/A") ? std::atoll(item.c_str() + eq + 1) : -1;
        if (!values.empty()) out.push_back(values);
    }
    return out;
}

struct Frame {
    long long pts = -1, duration = 0, repeat_pict = 0;
};

// The video frames as ffprobe decodes them, in display order.
std::vector<Frame> frames(const std::string& path) {
    std::vector<Frame> out;
    for (auto& f : probe(path, "frame=pts,pkt_duration,repeat_pict"))
        if (f["pts"] >= 0) out.push_back({f["pts"], f["pkt_duration"], f["repeat_pict"]});
    std::sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.pts < b.pts; });
    return out;
}

struct Packet {
    long long pts = -1, dts = -1, pos = -1;
};

// The video packets as ffprobe reads them, in file order; -1 for a time it has none of.
std::vector<Packet> packets(const std::string& path) {
    std::vector<Packet> out;
    for (auto& p : probe(path, "packet=pts,dts,pos")) out.push_back({p["pts"], p["dts"], p["pos"]});
    return out;
}

std::string audio_md5(const std::string& path) {
    return run("ffmpeg -v error -i " + quote(path) + " -map 0:a:0 -f framemd5 - | grep -v '^#'");
}

// GStreamer's playbin to the end of the file: its exit status and its time-stamp warnings.
int playbin_warnings(const std::string& path, const std::string& log, int* status) {
    run("GST_DEBUG='*:2' timeout 60 gst-launch-1.0 -q playbin uri=file://" + path +
            " video-sink=fakesink audio-sink=fakesink > " + quote(log) + " 2>&1",
        status);
    return std::atoi(run("grep -ci timestamp " + quote(log)).c_str());
}

// Of each byte that differs outside the video elementary stream, its offset from the start of a
// video PES header (stream id 0xE0) that begins at most 18 bytes before it; -1 where there is none.
std::vector<int> changed_outside_video(const Bytes& a, const Bytes& b) {
    const container::Kind kind = container::detect(a.data(), std::min<size_t>(a.size(), 65536));
    container::Demuxer d(kind, 0);
    std::vector<container::Piece> pieces;
    d.parse(a.data(), a.size(), 0, true, pieces);
    std::vector<bool> video(a.size());
    for (const auto& p : pieces) std::fill_n(video.begin() + static_cast<std::ptrdiff_t>(p.offset), p.length, true);
    std::vector<int> out;
    for (size_t at = 0; at < a.size(); ++at) {
        if (a[at] == b[at] || video[at]) continue;
        int where = -1;
        for (size_t back = 9; back <= 18 && back <= at; ++back) {
            const uint8_t* p = &a[at - back];
            if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xE0) where = static_cast<int>(back);
        }
        out.push_back(where);
    }
    return out;
}

// The video elementary stream as ffmpeg takes it out of the container.
std::string extract_video(const std::string& path, const std::string& to) {
    support::must_run("ffmpeg -v error -y -i " + quote(path) + " -map 0:v:0 -c copy -f mpeg2video " + quote(to));
    return to;
}

// The same job in place on a copy of `from` (plughost pulldown FILE --in-place): the file ends as
// the copy job's output `copy`, byte for byte, with no journal left, and the dry run in place
// counts what the job changed.
void expect_in_place_as_copy(const std::string& from, const std::string& copy, const std::string& options,
                             const std::string& folder) {
    const std::string file = folder + "/in_place" + std::filesystem::path(from).extension().string();
    std::filesystem::copy_file(from, file, std::filesystem::copy_options::overwrite_existing);
    const auto counts = [&](const std::string& more) {
        int status = -1;
        const std::string json = run(plughost() + " pulldown " + quote(file) + " --in-place " + more + " " +
                                         options + " --json 2>/dev/null | python3 -c \"import json,sys; "
                                         "d=json.load(sys.stdin); print(d['changes'], d['changed_bytes'])\"",
                                     &status);
        EXPECT_EQ(status, 0) << more << ": " << json;
        return json;
    };
    const std::string predicted = counts("--dry-run");
    EXPECT_TRUE(support::read_file(file) == support::read_file(from));
    EXPECT_EQ(counts(""), predicted);
    EXPECT_TRUE(support::read_file(file) == support::read_file(copy)) << "in place " << options;
    EXPECT_FALSE(std::filesystem::exists(folder + "/." + std::filesystem::path(file).filename().string() +
                                         ".in-place-journal"));
}

struct FilmCase {
    const char* name;
    const char* file;
    const char* options;    // the job; "" the main job (3:2 to 29.97)
    int repeats;            // frames ffprobe counts with repeat_pict above 0; -1 some
    bool round_trip_bytes;  // the removal gives back the file itself (the source's headers are the removal's)
};

void PrintTo(const FilmCase& c, std::ostream* os) { *os << c.name; }

const FilmCase film_cases[] = {
    {"vob", "film.vob", "", 48, true},
    {"ts", "film.ts", "", 48, true},
    {"m2ts", "film.m2ts", "", 48, true},
    {"vob_groups_of_15", "film_g15.vob", "", 48, true},
    {"mpeg2enc_mpg", "mpeg2enc.mpg", "", 48, false},
    // The other cadences: 23.976 to 25 (41 repeats in 480 frames), whole frames repeated at 59.94,
    // 25 to 29.97 (398 repeats in 1001 frames).
    {"vob_to_25", "film.vob", "--pulldown --frame-rate 25", 8, true},
    {"m2ts_to_25", "film.m2ts", "--pulldown --frame-rate 25", 8, true},
    {"ts_to_59_94", "film.ts", "--pulldown --frame-rate 59.94", 96, true},
    {"pal_vob_to_29_97", "pal.vob", "--pulldown --frame-rate 29.97", -1, true},
};

class ContainerPulldown : public testing::TestWithParam<FilmCase> {};

TEST_P(ContainerPulldown, RewritesTheVideoTimeStampsAndNothingElse) {
    const FilmCase& c = GetParam();
    support::TempFolder dir("container-timing");
    const std::string in = input(c.file), out = dir.path() + "/pd_" + c.file, back = dir.path() + "/back_" + c.file;
    int status = -1;
    const std::string said =
        run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " " + c.options + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("time stamps rewritten"), std::string::npos) << said;
    const Bytes before = support::read_file(in), after = support::read_file(out);
    ASSERT_EQ(after.size(), before.size());
    expect_in_place_as_copy(in, out, c.options, dir.path());

    // The video as the same job on the elementary stream writes it; outside the video only bytes of
    // its PTS (9 to 13 after a PES start) and DTS (14 to 18) fields.
    const std::string es = extract_video(in, dir.path() + "/in.m2v");
    run(plughost() + " pulldown " + quote(es) + " " + quote(dir.path() + "/job.m2v") + " " + c.options + " 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(support::read_file(extract_video(out, dir.path() + "/out.m2v")) ==
                support::read_file(dir.path() + "/job.m2v"));
    const std::vector<int> changed = changed_outside_video(before, after);
    EXPECT_FALSE(changed.empty());
    for (int at : changed) EXPECT_TRUE(at >= 9 && at <= 18) << "a byte " << at << " after a video PES start";

    // The cadence, with each PTS step the picture's duration; the video's end within a field.
    const std::vector<Frame> source = frames(in), edited = frames(out);
    ASSERT_EQ(edited.size(), source.size());
    ASSERT_GT(edited.size(), 90u);
    size_t repeats = 0;
    for (size_t i = 0; i < edited.size(); ++i) {
        repeats += edited[i].repeat_pict > 0;
        if (i + 1 < edited.size()) {
            EXPECT_LE(std::llabs(edited[i + 1].pts - edited[i].pts - edited[i].duration), 1) << "frame " << i;
        }
    }
    if (c.repeats >= 0) {
        EXPECT_EQ(repeats, static_cast<size_t>(c.repeats));
    } else {
        EXPECT_GT(repeats, 0u);
    }
    EXPECT_EQ(edited.front().pts, source.front().pts);
    const long long end_before = source.back().pts + source.back().duration,
                    end_after = edited.back().pts + edited.back().duration;
    EXPECT_LE(std::llabs(end_after - end_before), field_ticks);

    // An I or P picture is decoded when the one before it is shown.
    long long last_anchor = -1;
    for (const Packet& p : packets(out)) {
        if (p.pts < 0 || p.dts < 0 || p.dts == p.pts) continue;
        EXPECT_LT(p.dts, p.pts);
        if (last_anchor >= 0) {
            EXPECT_EQ(p.dts, last_anchor) << "packet at " << p.pos;
        }
        last_anchor = p.pts;
    }

    EXPECT_EQ(audio_md5(out), audio_md5(in));
    int play_in = -1, play_out = -1;
    const int warnings_in = playbin_warnings(in, dir.path() + "/in.log", &play_in),
              warnings_out = playbin_warnings(out, dir.path() + "/out.log", &play_out);
    EXPECT_EQ(play_out, 0);
    EXPECT_LE(warnings_out, warnings_in);

    // And back: the source's time stamps (to the tick they were rounded to).
    run(plughost() + " pulldown " + quote(out) + " " + quote(back) + " --remove-pulldown 2>&1", &status);
    ASSERT_EQ(status, 0);
    expect_in_place_as_copy(out, back, "--remove-pulldown", dir.path());
    if (c.round_trip_bytes) {
        EXPECT_TRUE(support::read_file(back) == before);
    }
    const std::vector<Packet> want = packets(in), got = packets(back);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_LE(std::llabs(got[i].pts - want[i].pts), 1) << "packet " << i;
        EXPECT_LE(std::llabs(got[i].dts - want[i].dts), 1) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ContainerPulldown, testing::ValuesIn(film_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// DVD navigation packets, as a DVD's authoring fills them in: PCI's start and end presentation
// times of its VOBU (the first picture it shows, and the next VOBU's), DSI's start time of the VOB.
struct NavPacks {
    std::vector<size_t> pci, dsi;  // offsets of the packets' start codes
};

NavPacks nav_packs(const Bytes& file) {
    NavPacks n;
    for (size_t at = 0; at + 64 < file.size(); ++at)
        if (file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1 && file[at + 3] == 0xBF)
            (file[at + 6] == 0 ? n.pci : n.dsi).push_back(at);
    return n;
}

uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 | b[at + 2] << 8 | b[at + 3];
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// What each VOBU's times should be, from ffprobe's packets and frames of the file.
std::vector<std::pair<uint32_t, uint32_t>> vobu_times(const std::string& path, const NavPacks& n) {
    const std::vector<Packet> video = packets(path);
    const std::vector<Frame> shown = frames(path);
    std::vector<std::pair<uint32_t, uint32_t>> times;
    for (size_t i = 0; i < n.pci.size(); ++i) {
        const long long from = static_cast<long long>(n.pci[i]),
                        to = i + 1 < n.pci.size() ? static_cast<long long>(n.pci[i + 1]) : LLONG_MAX;
        long long first = LLONG_MAX;
        for (const Packet& p : video)
            if (p.pos >= from && p.pos < to && p.pts >= 0) first = std::min(first, p.pts);
        times.push_back({static_cast<uint32_t>(first), 0});
    }
    for (size_t i = 0; i < times.size(); ++i)
        times[i].second = i + 1 < times.size() ? times[i + 1].first
                                               : static_cast<uint32_t>(shown.back().pts + shown.back().duration);
    return times;
}

TEST(ContainerPulldown, NavigationTimesFollowThePicturesTheyName) {
    support::TempFolder dir("container-nav");
    const std::string in = dir.path() + "/nav.vob", out = dir.path() + "/pd.vob", back = dir.path() + "/back.vob";
    // Groups of 15 pictures: the 3:2 cadence moves every other VOBU's first picture by half a field.
    Bytes source = support::read_file(input("film_g15.vob"));
    const NavPacks nav = nav_packs(source);
    ASSERT_GT(nav.pci.size(), 3u);
    ASSERT_EQ(nav.dsi.size(), nav.pci.size());
    support::write_file(in, source);
    const auto before = vobu_times(in, nav);
    for (size_t i = 0; i < nav.pci.size(); ++i) {
        put32(source, nav.pci[i] + 19, before[i].first);
        put32(source, nav.pci[i] + 23, before[i].second);
        put32(source, nav.dsi[i] + 51, before.front().first);
    }
    support::write_file(in, source);

    int status = -1;
    run(plughost() + " pulldown " + quote(in) + " " + quote(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    expect_in_place_as_copy(in, out, "", dir.path());
    const Bytes edited = support::read_file(out);
    const auto after = vobu_times(out, nav);
    size_t moved = 0;
    for (size_t i = 0; i < nav.pci.size(); ++i) {
        EXPECT_EQ(get32(edited, nav.pci[i] + 19), after[i].first) << "VOBU " << i << " start";
        EXPECT_EQ(get32(edited, nav.pci[i] + 23), after[i].second) << "VOBU " << i << " end";
        EXPECT_EQ(get32(edited, nav.dsi[i] + 51), after.front().first) << "VOB start in VOBU " << i;
        moved += after[i].first != before[i].first;
    }
    EXPECT_GE(moved, nav.pci.size() / 3);

    // And back: every byte as it was, but the last VOBU's end, which ffprobe's durations in whole
    // ticks put a tick before the count's end.
    run(plughost() + " pulldown " + quote(out) + " " + quote(back) + " --remove-pulldown 2>&1", &status);
    ASSERT_EQ(status, 0);
    expect_in_place_as_copy(out, back, "--remove-pulldown", dir.path());
    Bytes restored = support::read_file(back);
    ASSERT_EQ(restored.size(), source.size());
    const size_t last_end = nav.pci.back() + 23;
    EXPECT_LE(std::llabs(static_cast<long long>(get32(restored, last_end)) - get32(source, last_end)), 1);
    put32(restored, last_end, get32(source, last_end));
    EXPECT_TRUE(restored == source);
}

}  // namespace
