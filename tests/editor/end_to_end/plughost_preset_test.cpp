// plughost's presets and the rules it keeps: the main job and its undoing as one option each way,
// every standard frame rate, MPEG-1's pixel shapes, and the pre-flight read of at most the first
// megabyte. Checked with ffprobe and the tests' own reader (mpeg_syntax).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "mpeg_syntax.h"
#include "support.h"

namespace e2e {
namespace {

struct Ran {
    int status;
    std::string out;
};

Ran plughost(const std::string& folder, const std::vector<std::string>& words, const std::string& before = "") {
    std::string command = "cd " + quote(folder) + " && " + before + "timeout 120 " + quote(PLUGHOST);
    for (const auto& w : words) command += " " + quote(w);
    Ran r{};
    r.out = run(command + " 2>&1 < /dev/null", &r.status);
    return r;
}

std::string folder_for(const std::string& name) {
    std::string f = temp_dir() + "/preset-" + name;
    std::filesystem::create_directories(f);
    return f;
}

// Every field the reader reads, header by header: "sequence_header frame_rate_code 1", ...
std::vector<std::string> header_fields(const std::string& path) {
    const Bytes bytes = read_file(path);
    std::vector<std::string> out;
    for (const mpeg::Header& h : mpeg::read_headers(bytes))
        for (const mpeg::Field& f : h.fields)
            out.push_back(std::to_string(static_cast<int>(h.kind)) + " " + std::string(f.name) + " " +
                          std::to_string(f.value));
    return out;
}

// An ffmpeg stream of one second at a rate, made once per rate.
std::string stream_at(const std::string& rate, const std::string& size = "176x144",
                      const std::string& codec = "mpeg2video") {
    std::string name = codec + "_" + size + "_" + rate;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = folder_for("made") + "/" + name + (codec == "mpeg2video" ? ".m2v" : ".m1v");
    if (!std::filesystem::exists(path))
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=" + rate + ":duration=1 -threads 1 -c:v " +
            codec + " -b:v 1M -g 12 -bf 2 -f " + codec + " " + quote(path));
    return path;
}

// The round trip: the main job with no option, then --remove-pulldown alone, gives the original's
// headers back, field for field, and what ffprobe makes of every frame.
TEST(PresetTest, MainJobAndItsRemovalGiveTheOriginalBack) {
    for (const char* name : {"p23.m2v", "film15.m2v"}) {
        SCOPED_TRACE(name);
        const std::string folder = folder_for(std::string("round-") + name), film = stream_path(name);
        Ran on = plughost(folder, {"pulldown", film, "a.m2v"});
        ASSERT_EQ(on.status, 0) << on.out;
        EXPECT_EQ(probe_stream(folder + "/a.m2v")["avg_frame_rate"], "30000/1001");
        // Film stays film: no frame is flagged interlaced, and every other one repeats a field.
        const std::vector<FrameFlags> pulled = probe_frames(folder + "/a.m2v");
        ASSERT_FALSE(pulled.empty());
        int repeats = 0;
        for (const FrameFlags& f : pulled) {
            EXPECT_EQ(f.interlaced_frame, 0);
            repeats += f.repeat_pict;
        }
        EXPECT_EQ(repeats, static_cast<int>(pulled.size() / 2));
        // --pulldown alone is the same job.
        ASSERT_EQ(plughost(folder, {"pulldown", film, "alone.m2v", "--pulldown"}).status, 0);
        EXPECT_TRUE(read_file(folder + "/alone.m2v") == read_file(folder + "/a.m2v"));

        Ran off = plughost(folder, {"pulldown", "a.m2v", "b.m2v", "--remove-pulldown"});
        ASSERT_EQ(off.status, 0) << off.out;
        EXPECT_EQ(probe_stream(folder + "/b.m2v")["avg_frame_rate"], probe_stream(film)["avg_frame_rate"]);
        EXPECT_EQ(probe_frames(folder + "/b.m2v"), probe_frames(film));
        EXPECT_EQ(header_fields(folder + "/b.m2v"), header_fields(film));
    }
}

// The other way round, from mpeg2enc's soft 3:2 stream (progressive_sequence 0): its removal, then
// the main job, give a valid stream of the same pictures, frame rate and repeated fields, but not the
// original's flags: the editor's 3:2 pattern starts at its own phase.
TEST(PresetTest, FromAPulledDownStreamTheRoundTripIsValidButNotTheSame) {
    const std::string folder = folder_for("round-soft32"), soft = stream_path("soft32.m2v");
    ASSERT_EQ(plughost(folder, {"pulldown", soft, "film.m2v", "--remove-pulldown"}).status, 0);
    ASSERT_EQ(plughost(folder, {"pulldown", "film.m2v", "again.m2v"}).status, 0);
    int status = -1;
    EXPECT_EQ(run("ffmpeg -v error -i " + quote(folder + "/again.m2v") + " -f null - 2>&1", &status), "");
    EXPECT_EQ(status, 0);
    const auto before = probe_stream(soft), after = probe_stream(folder + "/again.m2v");
    EXPECT_EQ(after.at("avg_frame_rate"), before.at("avg_frame_rate"));
    EXPECT_EQ(after.at("nb_read_frames"), before.at("nb_read_frames"));
    const std::vector<FrameFlags> original = probe_frames(soft), back = probe_frames(folder + "/again.m2v");
    ASSERT_EQ(back.size(), original.size());
    int repeats_before = 0, repeats_after = 0;
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].interlaced_frame, 0);
        repeats_before += original[i].repeat_pict;
        repeats_after += back[i].repeat_pict;
    }
    EXPECT_EQ(repeats_after, repeats_before);
    EXPECT_NE(back, original) << "the round trip gives this stream back: say so in the README";
}

// The dry run names what the preset writes; an option given overrides it; an option that names one
// change changes only that.
TEST(PresetTest, DryRunShowsThePresetAndOptionsOverrideIt) {
    const std::string folder = folder_for("dry");
    Ran dry = plughost(folder, {"pulldown", stream_path("p23.m2v"), "x.m2v", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(dry.out.find("job: --pulldown --frame-rate 29.97 --timecodes --progressive-sequence clear "
                           "--progressive-frame set (main job)\n"),
              std::string::npos)
        << dry.out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/x.m2v"));
    Ran override = plughost(folder, {"pulldown", stream_path("p23.m2v"), "x.m2v", "--pulldown", "--dry-run",
                                     "--field-order", "bottom"});
    EXPECT_NE(override.out.find("job: --pulldown --frame-rate 29.97 --field-order bottom --timecodes"),
              std::string::npos)
        << override.out;

    ASSERT_EQ(plughost(folder, {"pulldown", stream_path("p23.m2v"), "wide.m2v", "--aspect", "16:9"}).status, 0);
    std::vector<std::string> before = header_fields(stream_path("p23.m2v")), after = header_fields(folder + "/wide.m2v");
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].find(" aspect_ratio_information ") == std::string::npos) {
            EXPECT_EQ(before[i], after[i]);
        }
    EXPECT_EQ(probe_stream(folder + "/wide.m2v")["display_aspect_ratio"], "16:9");
}

// Every standard rate through --frame-rate, and the default keeps each stream's own.
TEST(FrameRateTest, EveryStandardRateAndTheStreamsOwn) {
    const std::string folder = folder_for("rates");
    const struct {
        const char* given;
        uint32_t code;
        const char* ffprobe;
    } rates[] = {{"23.976", 1, "24000/1001"}, {"24", 2, "24/1"}, {"25", 3, "25/1"}, {"29.97", 4, "30000/1001"},
                 {"30", 5, "30/1"}, {"50", 6, "50/1"}, {"59.94", 7, "60000/1001"}, {"60", 8, "60/1"}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.given);
        Ran job = plughost(folder, {"pulldown", stream_path("p23.m2v"), "r.m2v", "--frame-rate", r.given});
        ASSERT_EQ(job.status, 0) << job.out;
        for (const mpeg::Header& h : mpeg::read_headers(read_file(folder + "/r.m2v")))
            if (h.kind == mpeg::Kind::sequence_header) {
                EXPECT_EQ(h["frame_rate_code"], r.code);
            }
        EXPECT_EQ(probe_stream(folder + "/r.m2v")["avg_frame_rate"], r.ffprobe);
    }
    for (const char* rate : {"24", "30", "50", "60000/1001", "60"}) {
        SCOPED_TRACE(rate);
        const std::string in = stream_at(rate);
        for (std::vector<std::string> options : {std::vector<std::string>{"--aspect", "1"},
                                                 {"--aspect", "1", "--frame-rate", "keep"}}) {
            options.insert(options.begin(), {"pulldown", in, "own.m2v"});
            Ran job = plughost(folder, options);
            ASSERT_EQ(job.status, 0) << job.out;
            EXPECT_EQ(probe_stream(folder + "/own.m2v")["avg_frame_rate"], probe_stream(in)["avg_frame_rate"]);
        }
    }
    // A stream whose own code has no rate keeps it.
    Bytes reserved = stream("p23.m2v");
    for (const mpeg::Header& h : mpeg::read_headers(reserved))
        if (h.kind == mpeg::Kind::sequence_header) reserved[h.offset + 7] = static_cast<uint8_t>((reserved[h.offset + 7] & 0xF0) | 9);
    write_file(folder + "/reserved.m2v", reserved);
    Ran kept = plughost(folder, {"pulldown", "reserved.m2v", "kept.m2v", "--aspect", "2"});
    ASSERT_EQ(kept.status, 0) << kept.out;
    EXPECT_TRUE(read_file(folder + "/kept.m2v") == reserved);
    EXPECT_EQ(plughost(folder, {"pulldown", stream_path("p23.m2v"), "r.m2v", "--frame-rate", "31"}).status, 2);

    // Sequences at different rates (video then film, then PAL) with no rate asked: each keeps its
    // own, the aspect the only change (the first sequence's rate once relabelled the rest).
    const Bytes mixed = concat({stream("i29_tff.m2v"), stream("p23_after_video.m2v"), stream("p25_169.m2v")});
    write_file(folder + "/mixed.m2v", mixed);
    Bytes expected = mixed;
    for (const mpeg::Header& h : mpeg::read_headers(expected))
        if (h.kind == mpeg::Kind::sequence_header) expected[h.offset + 7] = static_cast<uint8_t>(0x30 | (expected[h.offset + 7] & 0x0F));
    const Ran edit = plughost(folder, {"pulldown", "mixed.m2v", "aspect.m2v", "--aspect", "16:9"});
    ASSERT_EQ(edit.status, 0) << edit.out;
    EXPECT_TRUE(read_file(folder + "/aspect.m2v") == expected);
}

// In MPEG-1 a display ratio is the pixel shape that gives it on the stream's lines.
TEST(MpegOneAspectTest, DisplayRatiosAsPixelShapes) {
    const std::string folder = folder_for("mpeg1");
    const std::string pal = stream_path("mpeg1.m1v"), ntsc = stream_at("30000/1001", "352x240", "mpeg1video");
    const struct {
        std::string input;
        const char* ratio;
        int status;
        uint32_t code;     // written
        double display;    // ffprobe's display_aspect_ratio, near enough
    } cases[] = {
        {pal, "16:9", 0, 3, 16.0 / 9},  // 625 lines: 0.7031
        {pal, "1:1", 0, 1, 352.0 / 288},
        {pal, "4:3", 2, 0, 0},          // 0.9157 is code 8
        {ntsc, "16:9", 2, 0, 0},        // 0.8437 is code 6
        {ntsc, "4:3", 2, 0, 0},         // 1.0950 is code 12
        {ntsc, "2.21:1", 2, 0, 0},
        {ntsc, "3", 0, 3, 352.0 / 240 / 0.7031},  // the code itself, as written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " " + c.ratio);
        std::filesystem::remove(folder + "/o.m1v");
        Ran job = plughost(folder, {"pulldown", c.input, "o.m1v", "--aspect", c.ratio});
        ASSERT_EQ(job.status, c.status) << job.out;
        if (c.status) {
            EXPECT_FALSE(std::filesystem::exists(folder + "/o.m1v"));
            continue;
        }
        for (const mpeg::Header& h : mpeg::read_headers(read_file(folder + "/o.m1v")))
            if (h.kind == mpeg::Kind::sequence_header) {
                EXPECT_EQ(h["aspect_ratio_information"], c.code);
            }
        const std::string dar = probe_stream(folder + "/o.m1v")["display_aspect_ratio"];
        const size_t colon = dar.find(':');
        ASSERT_NE(colon, std::string::npos) << dar;
        const double ratio = std::stod(dar.substr(0, colon)) / std::stod(dar.substr(colon + 1));
        EXPECT_NEAR(ratio, c.display, 0.03 * c.display) << dar;
    }
    Ran flags = plughost(folder, {"flags", pal, "--limit", "1"});
    EXPECT_NE(flags.out.find("aspect_ratio_information 1 (pixel shape 1.0)"), std::string::npos) << flags.out;
    Ran info = plughost(folder, {"info", pal});
    EXPECT_NE(info.out.find("MPEG-1 aspect_ratio_information 1 (pixel shape 1.0)\n"), std::string::npos) << info.out;
}

Bytes first_sequence(const std::string& name) {
    // The sequence header and its extension: every byte before the first group of pictures.
    const Bytes s = stream(name);
    for (const mpeg::Header& h : mpeg::read_headers(s))
        if (h.code == mpeg::group_start_code) return Bytes(s.begin(), s.begin() + static_cast<long>(h.offset));
    return s;
}

// The pre-flight read stops at the first megabyte wherever it stands, decides from what it read,
// and waits on no pipe.
TEST(PreflightReadTest, TheFirstMegabyteAndNoMore) {
    const std::string folder = folder_for("first-mb");
    const Bytes head = first_sequence("p23.m2v");  // 23.976, progressive_sequence 1
    const Bytes user_data = {0x00, 0x00, 0x01, 0xB2, 'x'};
    // A first picture behind a terabyte of user data (a sparse file): refused at once, from the
    // sequence extension alone.
    {
        const std::string big = folder + "/big.m2v";
        write_file(big, concat({head, user_data}));
        std::filesystem::resize_file(big, uint64_t(1) << 40);
        Ran r = plughost(folder, {"pulldown", big, "out.m2v", "--field-order", "top"});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("in a progressive sequence"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out.m2v"));
    }
    // A sequence header at 23.976 and its extension with little else: film, not a reserved rate.
    const std::vector<Bytes> crafted = {head, concat({head, user_data}), concat({head, sequence_end_code}),
                                        concat({head, {0x00, 0x00, 0x01, 0xB8}}), concat({head, Bytes(3000, 0)})};
    for (size_t i = 0; i < crafted.size(); ++i) {
        const std::string path = folder + "/crafted" + std::to_string(i) + ".m2v";
        write_file(path, crafted[i]);
        Ran r = plughost(folder, {"pulldown", path, "c.m2v", "--dry-run"});
        EXPECT_EQ(r.out.find("reserved"), std::string::npos) << i << r.out;
        EXPECT_EQ(r.out.find("not 23.976"), std::string::npos) << i << r.out;
    }
    // Bytes that are no text.
    write_file(folder + "/ff.bin", Bytes(4096, 0xFF));
    Ran ff = plughost(folder, {"pulldown", folder + "/ff.bin", "f.m2v"});
    EXPECT_EQ(ff.status, 2) << ff.out;
    EXPECT_EQ(ff.out.find("a text file"), std::string::npos) << ff.out;
    const std::string accents = "caf\xC3\xA9 cr\xC3\xA8me\n";
    write_file(folder + "/notes.txt", Bytes(accents.begin(), accents.end()));
    EXPECT_NE(plughost(folder, {"pulldown", folder + "/notes.txt", "f.m2v"}).out.find("a text file"), std::string::npos);
}

TEST(PreflightReadTest, PipesWithoutAWriterAndFullDevices) {
    const std::string folder = folder_for("pipes");
    const std::string fifo = folder + "/fifo.m2v";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"info", "flags"}) {
        Ran r = plughost(folder, {command, fifo});
        EXPECT_EQ(r.status, 1) << command << r.out;
        EXPECT_NE(r.out.find("no program writes to the pipe"), std::string::npos) << command << r.out;
    }
    Ran written = plughost(folder, {"flags", fifo}, "(cat " + quote(stream_path("p23.m2v")) + " > " + quote(fifo) + " &) && ");
    EXPECT_EQ(written.status, 0) << written.out;
    EXPECT_NE(written.out.find("pictures          48\n"), std::string::npos) << written.out;

    Ran play = plughost(folder, {"play", "nothere.m2v", "--exit-at-end"}, "xvfb-run -a ");
    EXPECT_EQ(play.status, 1) << play.out;
    EXPECT_NE(play.out.find("cannot open 'nothere.m2v': No such file or directory"), std::string::npos) << play.out;

    Ran full = plughost(folder, {"pulldown", stream_path("p23.m2v"), "/dev/full", "--aspect", "1"});
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_NE(full.out.find("cannot write '/dev/full': No space left on device"), std::string::npos) << full.out;
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A hybrid disc (ffmpeg film joined with ffmpeg interlaced video): the main job pulls the film down
// and keeps the video; the removal reads the file first and clears only the film, so the original
// comes back byte for byte, the kept video named in a note, and the same inside a VOB and a .ts with
// their time stamps following the pictures. A pipe, which is not read ahead, is removed as before.
TEST(PresetTest, RemovalFromAHybridDiscGivesTheOriginalBack) {
    const std::string folder = folder_for("hybrid-removal");
    const std::string film = stream_path("p23.m2v"), video = stream_path("i29_tff_after_film.m2v");
    write_file(folder + "/hybrid.m2v", concat({read_file(film), read_file(video)}));
    ASSERT_EQ(plughost(folder, {"pulldown", "hybrid.m2v", "pd.m2v"}).status, 0);
    const std::vector<FrameFlags> pulled = probe_frames(folder + "/pd.m2v");
    const size_t film_frames = probe_frames(film).size(), video_frames = probe_frames(video).size();
    ASSERT_EQ(pulled.size(), film_frames + video_frames);
    for (size_t i = film_frames; i < pulled.size(); ++i) EXPECT_EQ(pulled[i].repeat_pict, 0) << i;

    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--remove-pulldown"},
          {"--remove-pulldown", "--frame-rate", "23.976", "--progressive-sequence", "set", "--field-order", "bottom"}}) {
        std::vector<std::string> words{"pulldown", "pd.m2v", "back.m2v"};
        words.insert(words.end(), options.begin(), options.end());
        const Ran r = plughost(folder, words);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Note: the removal left 6 sequence headers and their pictures as they were: video"),
                  std::string::npos) << r.out;
        EXPECT_TRUE(read_file(folder + "/back.m2v") == read_file(folder + "/hybrid.m2v"));
        words.push_back("--dry-run");
        EXPECT_NE(plughost(folder, words).out.find("Note: the removal left 6 sequence headers"), std::string::npos);
    }
    // A pipe is not read ahead: every sequence is taken for film, the video's rate written over too.
    int piped = -1;
    run("cd " + quote(folder) + " && cat pd.m2v | timeout 120 " + quote(PLUGHOST) +
            " pulldown - piped.m2v --remove-pulldown 2>&1",
        &piped);
    EXPECT_EQ(piped, 0);
    EXPECT_EQ(probe_stream(folder + "/piped.m2v").count("avg_frame_rate"), 1u);
    EXPECT_FALSE(read_file(folder + "/piped.m2v") == read_file(folder + "/hybrid.m2v"));

    // Inside a VOB and a .ts: the removal's time stamps step by the pictures' durations, the film's
    // repeats gone, the video's durations its own, and the video ends where it did.
    for (const char* format : {"vob", "mpegts"}) {
        SCOPED_TRACE(format);
        const std::string in = folder + "/pd." + format, out = folder + "/back." + format;
        run("ffmpeg -v error -y -fflags +genpts -i " + quote(folder + "/pd.m2v") + " -c:v copy -f " + format + " " +
            quote(in));
        ASSERT_EQ(plughost(folder, {"pulldown", in, out, "--remove-pulldown"}).status, 0);
        // ffprobe's frames that carry a time stamp, in display order: pts, duration, repeat_pict.
        const auto frames = [](const std::string& path) {
            std::vector<std::vector<long long>> f;
            std::istringstream text(run("ffprobe -v error -select_streams v:0 -show_entries "
                                        "frame=pts,pkt_duration,repeat_pict -of compact=p=0 " + quote(path)));
            for (std::string line; std::getline(text, line);) {
                std::map<std::string, std::string> v;
                std::istringstream items(line);
                for (std::string item; std::getline(items, item, '|');)
                    if (const size_t eq = item.find('='); eq != std::string::npos) v[item.substr(0, eq)] = item.substr(eq + 1);
                if (v.count("pts") && v["pts"] != "N/A")
                    f.push_back({std::atoll(v["pts"].c_str()), std::atoll(v["pkt_duration"].c_str()),
                                 std::atoll(v["repeat_pict"].c_str())});
            }
            std::sort(f.begin(), f.end());
            return f;
        };
        const auto before = frames(in), after = frames(out);
        ASSERT_EQ(after.size(), before.size());
        ASSERT_EQ(after.size(), film_frames + video_frames);
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i][2], 0) << i;
            // 23.976 film: 3753.75 ticks of 90 kHz a frame; 29.97 video: 3003, as before.
            EXPECT_NEAR(after[i][1], i < film_frames ? 3754 : 3003, 1) << i;
            if (i >= film_frames) {
                EXPECT_EQ(after[i][1], before[i][1]) << i;
            }
            if (i + 1 < after.size()) {
                EXPECT_NEAR(after[i + 1][0] - after[i][0], after[i][1], 1) << i;
            }
        }
        EXPECT_NEAR(after.back()[0] + after.back()[1], before.back()[0] + before.back()[1], 1502);
        EXPECT_EQ(after.front()[0], before.front()[0]);
    }
}

// A hybrid disc that opens with video at 29.97: its first megabyte alone would refuse the main job,
// so the file is read whole, and the film after the video gains the cadence while the video keeps
// its flags (ffprobe against the input's own frames), in an elementary stream and inside a VOB; the
// removal (whose preset takes the film's rate from the whole file) gives the original back; flags
// says the same. Video alone is still refused, said of the whole file.
TEST(PresetTest, AHybridDiscThatOpensWithVideoIsPulledDownFromItsWholeFile) {
    struct Case {
        const char* video;
        const char* film;
        std::vector<std::string> options;
        bool round_trip;  // the removal's preset writes ffmpeg's film flags back (not mpeg2enc's)
    };
    const Case cases[] = {
        {"i29_tff.m2v", "p23_after_video.m2v", {}, true},
        {"i29_bff.m2v", "p23_after_video.m2v", {"--pulldown", "--frame-rate", "29.97"}, true},
        {"i29_bff.m2v", "enc_film.m2v", {}, false},
    };
    const std::string folder = folder_for("video-first");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " + " + c.film);
        write_file(folder + "/hybrid.m2v", concat({read_file(stream_path(c.video)), read_file(stream_path(c.film))}));
        run("cd " + quote(folder) + " && ffmpeg -v error -y -fflags +genpts -i hybrid.m2v -c:v copy -f vob hybrid.vob");
        for (const char* ext : {".m2v", ".vob"}) {
            SCOPED_TRACE(ext);
            const std::string in = folder + "/hybrid" + ext, out = folder + "/pd" + ext;
            std::filesystem::remove(out);
            std::vector<std::string> words{"pulldown", in, out};
            words.insert(words.end(), c.options.begin(), c.options.end());
            const Ran r = plughost(folder, words);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("Note: pulldown left 6 sequence headers"), std::string::npos) << r.out;
            const std::vector<FrameFlags> before = probe_frames(in), after = probe_frames(out);
            const size_t video_frames = probe_frames(stream_path(c.video)).size();
            ASSERT_EQ(after.size(), before.size());
            size_t repeats = 0, fields = 0;
            for (size_t i = 0; i < after.size(); ++i) {
                if (i < video_frames) {
                    EXPECT_EQ(after[i], before[i]) << i;
                } else {
                    repeats += after[i].repeat_pict == 1;
                }
                fields += 2 + after[i].repeat_pict;
            }
            const size_t film_frames = after.size() - video_frames;
            EXPECT_NEAR(static_cast<double>(repeats), film_frames / 2.0, 1.0);
            // The film plays as long as it did: 23.976 film at 29.97 shows 10 fields per 4 frames.
            const double seconds = video_frames * 1001.0 / 30000 + film_frames * 1001.0 / 24000;
            EXPECT_NEAR(fields * 1001.0 / 60000, seconds, 2 * 1001.0 / 60000);
        }
        const Ran dry = plughost(folder, {"pulldown", "hybrid.m2v", "dry.m2v", "--dry-run"});
        EXPECT_NE(dry.out.find("kept: at 29.97 already"), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("cadence added, 23.976 -> 29.97 3:2"), std::string::npos) << dry.out;
        // flags decides as the job does.
        const Ran flags = plughost(folder, {"flags", "hybrid.m2v"});
        EXPECT_EQ(flags.out.find("refused"), std::string::npos) << flags.out;
        EXPECT_NE(flags.out.find("main job 3:2 added"), std::string::npos) << flags.out;
        if (!c.round_trip) continue;
        const Ran back = plughost(folder, {"pulldown", "pd.m2v", "back.m2v", "--remove-pulldown"});
        ASSERT_EQ(back.status, 0) << back.out;
        EXPECT_TRUE(read_file(folder + "/back.m2v") == read_file(folder + "/hybrid.m2v"));
    }
    // Video alone, its sequences all at 29.97: refused as before, of the whole file, no file made.
    write_file(folder + "/video.m2v", concat({stream("i29_tff.m2v"), stream("i29_bff.m2v")}));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--pulldown", "--frame-rate", "29.97"}}) {
        std::vector<std::string> words{"pulldown", "video.m2v", "none.m2v"};
        words.insert(words.end(), options.begin(), options.end());
        const Ran r = plughost(folder, words);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("runs at 29.97 already"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(the whole file was read: every sequence in it runs at 29.97)"), std::string::npos)
            << r.out;
        EXPECT_FALSE(std::filesystem::exists(folder + "/none.m2v"));
    }
    const Ran flags = plughost(folder, {"flags", "video.m2v"});
    EXPECT_NE(flags.out.find("main job          refused: the stream runs at 29.97 already"), std::string::npos)
        << flags.out;
    EXPECT_NE(flags.out.find("(the whole file was read: every sequence in it runs at 29.97)"), std::string::npos);
}

// progressive_sequence 1 is for progressive frames: interlaced video coded with frame_pred_frame_dct
// 0 is refused it, wherever in the file the pictures lie.
TEST(PresetTest, AProgressiveSequenceIsRefusedToInterlacedCodedPictures) {
    const std::string folder = folder_for("progressive-interlaced");
    const std::string film = stream_path("p23.m2v"), video = stream_path("i29_bff.m2v");
    write_file(folder + "/joined.m2v", concat({read_file(film), read_file(video)}));
    for (const std::string& in : {video, folder + "/joined.m2v"}) {
        SCOPED_TRACE(in);
        const Ran r = plughost(folder, {"pulldown", in, "out.m2v", "--progressive-sequence", "set", "--json"});
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("not_frame_coded_in_progressive_sequence"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out.m2v"));
    }
    ASSERT_EQ(plughost(folder, {"pulldown", film, "film.m2v", "--progressive-sequence", "set"}).status, 0);
}

}  // namespace
}  // namespace e2e
