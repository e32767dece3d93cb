// plughost pulldown --dry-run: the whole job without a file written. What it says would change must
// be what the real job changes, read from the real job's output with the tests' own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "es_reader.h"
#include "support.h"

namespace e2e {
namespace {

// The options are separate arguments, each quoted on its own when the command line is built. The
// name also becomes a folder and a test name, so it must be unique and made of letters and digits.
struct DryCase {
    const char* name;
    const char* input;
    std::vector<std::string> options;
};
// GoogleTest finds this by overload and prints the case's name instead of its raw bytes.
void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }

const DryCase dry_cases[] = {
    {"SoftPulldownWithTimecodes", "p23.m2v",
     {"--pulldown", "--frame-rate", "29.97", "--progressive-sequence", "clear", "--timecodes"}},
    {"RemovePulldown", "soft32.m2v", {"--remove-pulldown", "--frame-rate", "23.976", "--progressive-frame", "set"}},
    {"BottomFirstAnd169", "i29_tff.m2v", {"--field-order", "bottom", "--aspect", "16:9"}},
    {"OwnRate", "p25_169.m2v", {"--aspect", "16:9"}},
};

// The headers of each rewritable field that the job changed and left, from the input and the output.
std::map<std::string, std::pair<int, int>> changes(const Stream& in, const Stream& out) {
    // The output is indexed by the input's counts, so both streams must hold the same headers in
    // the same order. Each pair is the number changed, then the number kept.
    std::map<std::string, std::pair<int, int>> c;
    // The map creates a field's pair as zeros on first use, so a field whose header never occurs
    // gets no entry and no line in the expected text.
    auto count = [&c](const char* field, bool changed) { (changed ? c[field].first : c[field].second) += 1; };
    for (size_t i = 0; i < in.sequence_headers.size(); ++i) {
        count("aspect_ratio_information",
              in.sequence_headers[i].aspect_ratio_information != out.sequence_headers[i].aspect_ratio_information);
        count("frame_rate_code", in.sequence_headers[i].frame_rate_code != out.sequence_headers[i].frame_rate_code);
    }
    for (size_t i = 0; i < in.progressive_sequence.size(); ++i)
        count("progressive_sequence", in.progressive_sequence[i] != out.progressive_sequence[i]);
    for (size_t i = 0; i < in.gops.size(); ++i) count("time_code", in.gops[i].time_code != out.gops[i].time_code);
    for (size_t i = 0; i < in.pictures.size(); ++i) {
        const Picture &a = in.pictures[i], &b = out.pictures[i];
        count("top_field_first", a.top_field_first != b.top_field_first);
        count("repeat_first_field", a.repeat_first_field != b.repeat_first_field);
        count("chroma_420_type", a.chroma_420_type != b.chroma_420_type);
        count("progressive_frame", a.progressive_frame != b.progressive_frame);
    }
    return c;
}

// The snippet sees the parsed document as d. It starts on a new line because Python doesn't allow
// a for statement after a semicolon. Each print ends in a newline, so the expected strings must
// too.
std::string json_of(const std::string& file, const std::string& python) {
    return run("python3 -c " + quote("import json,sys; d=json.load(open(sys.argv[1]))\n" + python) + " " + quote(file));
}

class DryRunTest : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryRunTest, SaysWhatTheJobChangesAndWritesNothing) {
    const DryCase& c = GetParam();
    std::string folder = temp_dir() + "/dry-" + c.name;
    std::filesystem::create_directories(folder);
    std::string p = quote(PLUGHOST), in = quote(stream_path(c.input)), options;
    for (const auto& o : c.options) options += " " + quote(o);

    int status = -1;
    // The real job gets the same input and options but its own output name, so its file can serve
    // as the reference for the dry run.
    run(p + " pulldown " + in + " " + quote(folder + "/real.m2v") + options + " > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    // A file already stands at the dry run's output name, so overwriting, emptying or deleting it
    // would show.
    const std::string kept = "an earlier result";
    write_file(folder + "/out.m2v", Bytes(kept.begin(), kept.end()));
    // Error output is not merged in here, as it would break the JSON.
    std::string document = run(p + " pulldown " + in + " " + quote(folder + "/out.m2v") + options + " --dry-run --json",
                               &status);
    ASSERT_EQ(status, 0) << document;
    Bytes after = read_file(folder + "/out.m2v");
    EXPECT_EQ(std::string(after.begin(), after.end()), kept);
    std::string json = folder + "/dry.json";
    write_file(json, Bytes(document.begin(), document.end()));

    Bytes in_bytes = read_file(stream_path(c.input)), out_bytes = read_file(folder + "/real.m2v");
    Stream before = read_stream(in_bytes), written = read_stream(out_bytes);
    std::string expected;
    // The map iterates in key order, which matches sorted() in the Python snippet. A field with 24
    // headers changed and 24 kept gives a line ending in "24 24".
    for (const auto& [field, counts] : changes(before, written))
        expected += field + " " + std::to_string(counts.first) + " " + std::to_string(counts.second) + "\n";
    EXPECT_EQ(json_of(json, "for k in sorted(d['fields']): print(k, d['fields'][k]['changed'], d['fields'][k]['kept'])"),
              expected);

    // The first pictures in display order, before and after.
    std::vector<size_t> order(before.pictures.size());
    // Holds positions in stream order, to be sorted by display place. Pictures stored with display
    // indexes 0, 3, 1, 2 give the order 0, 2, 3, 1.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return before.pictures[a].display_index < before.pictures[b].display_index;
    });
    std::string pictures;
    // A stream with fewer than eight pictures gives fewer lines, and the report must then list
    // exactly as many.
    for (size_t i = 0; i < order.size() && i < 8; ++i) {
        // One position serves both streams, because the job rewrites flags without moving
        // pictures.
        const Picture &a = before.pictures[order[i]], &b = written.pictures[order[i]];
        // Each line holds top, repeat and progressive before and after: a picture that only gains
        // the repeat flag reads "101 111".
        pictures += std::to_string(a.top_field_first) + std::to_string(a.repeat_first_field) +
                    std::to_string(a.progressive_frame) + " " + std::to_string(b.top_field_first) +
                    std::to_string(b.repeat_first_field) + std::to_string(b.progressive_frame) + "\n";
    }
    // The %d format prints true and 1 alike, so the JSON may hold the flags as booleans or as
    // numbers.
    EXPECT_EQ(json_of(json, "for p in d['first_pictures']:\n"
                            "  f = lambda x: '%d%d%d' % (x['top_field_first'], x['repeat_first_field'], x['progressive_frame'])\n"
                            "  print(f(p['before']), f(p['after']))"),
              pictures);
    // The count is compared as text with six decimals, so 48 pictures must read "48.000000". It
    // covers only pictures with a coding extension, so an MPEG-1 input would need its picture
    // headers added.
    EXPECT_EQ(json_of(json, "print(d['outcome'], d['variables']['pelmark.pm_frames'])"),
              "finished " + std::to_string(before.pictures.size()) + ".000000\n");
}

INSTANTIATE_TEST_SUITE_P(Tool, DryRunTest, ::testing::ValuesIn(dry_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ffprobe's frames in display order (the fields each shows) and the groups' time codes in stream order.
struct Probed {
    struct Frame {
        int top_field_first = 0, repeat_pict = 0;
    };
    std::vector<Frame> frames;
    std::vector<std::string> time_codes;
};
Probed probe_time_codes(const std::string& path) {
    std::istringstream out(run("ffprobe -v error -select_streams v:0 -show_entries "
                               "frame=top_field_first,repeat_pict:frame_tags=timecode -of compact=p=0 " +
                               quote(path)));
    Probed p;
    for (std::string line; std::getline(out, line);) {
        if (line.find("repeat_pict=") == std::string::npos) continue;
        p.frames.push_back({std::stoi(line.substr(line.find("top_field_first=") + 16)),
                            std::stoi(line.substr(line.find("repeat_pict=") + 12))});
        // ffmpeg's decoder tags the frame it puts out as it reads a group header, which may be the
        // picture before the group's first: the order of the time codes holds, their places not.
        if (const size_t at = line.find("timecode="); at != std::string::npos) p.time_codes.push_back(line.substr(at + 9, 11));
    }
    return p;
}

// Per picture in display order, the fields it shows (the tests' reader) and the group time code
// it is labelled from, as frames counted on from the group's.
struct Labels {
    std::vector<std::string> group_time_codes;  // of the pictures that begin a group
    std::vector<uint64_t> labels;                // per picture, in frames at the base given
};
Labels labels_of(const Stream& s, const std::vector<uint64_t>& bases_by_picture) {
    std::vector<uint64_t> fields(s.pictures.size());
    for (const Picture& p : s.pictures)
        fields[p.display_index] = p.progressive_sequence ? 2 * (1 + p.repeat_first_field + (p.repeat_first_field && p.top_field_first))
                                                         : 2 + p.repeat_first_field;
    Labels l;
    l.group_time_codes.resize(s.pictures.size());
    for (const Gop& g : s.gops) l.group_time_codes[g.pictures_before] = time_code_text(g.time_code);
    uint64_t group = 0, since = 0;
    for (size_t n = 0; n < fields.size(); ++n) {
        if (const std::string& t = l.group_time_codes[n]; !t.empty()) {
            const uint64_t base = bases_by_picture[n];
            group = ((std::stoull(t.substr(0, 2)) * 60 + std::stoull(t.substr(3, 2))) * 60 + std::stoull(t.substr(6, 2))) * base +
                    std::stoull(t.substr(9, 2));
            since = 0;
        }
        l.labels.push_back(group + since / 2);
        since += fields[n];
    }
    return l;
}

std::string label_text(uint64_t frames, uint64_t base) {
    char text[96];  // room for any four numbers, so that the compiler sees no truncation
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / base / 3600),
                  static_cast<unsigned long long>(frames / base / 60 % 60),
                  static_cast<unsigned long long>(frames / base % 60), static_cast<unsigned long long>(frames % base));
    return text;
}

struct ExpectedRange {
    std::vector<const char*> parts;  // the parts of the joined input it covers
    bool pulled_down;                // each as the main job writes it: ffmpeg's film with soft 3:2
    uint64_t base, written_base;     // time code labels a second in the stream and as written
    double rate, written_rate;       // frames a second
    bool changed;
    const char* what;
};
struct RangeCase {
    const char* name;
    std::vector<ExpectedRange> ranges;  // in order: their parts joined are the input
    std::vector<std::string> options;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

constexpr double film = 24000.0 / 1001, ntsc = 30000.0 / 1001;
const char* const added = "cadence added, 23.976 -> 29.97 3:2";
const char* const removed = "pull-down removed, 29.97 -> 23.976";
const RangeCase range_cases[] = {
    {"HybridTopFirstVideo",
     {{{"p23.m2v"}, false, 24, 30, film, ntsc, true, added},
      {{"i29_tff.m2v"}, false, 30, 30, ntsc, ntsc, false, "kept: at 29.97 already (interlaced video)"},
      {{"p23.m2v"}, false, 24, 30, film, ntsc, true, added}},
     {}},
    {"HybridBottomFirstVideo",
     {{{"p23.m2v", "p23.m2v"}, false, 24, 30, film, ntsc, true, added},
      {{"i29_bff.m2v"}, false, 30, 30, ntsc, ntsc, false, "kept: at 29.97 already (interlaced video)"}},
     {}},
    {"HybridRemoval",
     {{{"p23.m2v"}, true, 30, 24, ntsc, film, true, removed},
      {{"i29_bff.m2v"}, false, 30, 30, ntsc, ntsc, false, "kept: video without a cadence (interlaced video)"},
      {{"p23.m2v"}, true, 30, 24, ntsc, film, true, removed}},
     {"--remove-pulldown"}},
    {"Film", {{{"enc_film.m2v"}, false, 24, 30, film, ntsc, true, added}}, {}},
    {"Video",
     {{{"i29_tff.m2v"}, false, 30, 30, ntsc, ntsc, false, "kept: video without a cadence (interlaced video)"}},
     {"--remove-pulldown"}},
    {"SoftPulldownRemoved", {{{"soft32.m2v"}, false, 30, 24, ntsc, film, true, removed}},
     {"--remove-pulldown", "--timecodes"}},
};

// The dry run's runs of sequences changed and kept: picture numbers from ffprobe's count of each
// part, changed or kept as ffprobe sees the real job's output against the input, display times
// from the fields ffprobe counts, and time codes from the group headers of the input and the real
// output (read by the tests' reader and by ffprobe alike), counted on by fields to each range's
// last picture.
class DryRunRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DryRunRanges, NameWhatChangedAndWhatWasKept) {
    const RangeCase& c = GetParam();
    const std::string folder = temp_dir() + "/ranges-" + c.name;
    std::filesystem::create_directories(folder);
    Bytes input;
    std::vector<uint64_t> firsts;
    uint64_t pictures = 0;
    for (const ExpectedRange& r : c.ranges) {
        firsts.push_back(pictures);
        for (const char* name : r.parts) {
            std::string part = stream_path(name);
            if (r.pulled_down) {
                part = folder + "/pulled-" + name;
                run(quote(PLUGHOST) + " pulldown " + quote(stream_path(name)) + " " + quote(part) + " > /dev/null 2>&1");
            }
            const Bytes b = read_file(part);
            input.insert(input.end(), b.begin(), b.end());
            pictures += std::stoull(probe_stream(part)["nb_read_frames"]);
        }
    }
    const std::string in = folder + "/in.m2v", out = folder + "/out.m2v";
    write_file(in, input);
    std::string options;
    for (const auto& o : c.options) options += " " + quote(o);
    int status = -1;
    run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + options + " > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    const std::string document =
        run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(folder + "/dry.m2v") + options + " --dry-run --json",
            &status);
    ASSERT_EQ(status, 0) << document;
    const std::string json = folder + "/dry.json";
    write_file(json, Bytes(document.begin(), document.end()));

    const Probed before = probe_time_codes(in), after = probe_time_codes(out);
    ASSERT_EQ(before.frames.size(), pictures);
    ASSERT_EQ(after.frames.size(), pictures);
    // The time codes by the tests' reader of the group headers, which ffprobe reads the same.
    const Stream in_stream = read_stream(read_file(in)), out_stream = read_stream(read_file(out));
    std::vector<uint64_t> bases(pictures), written_bases(pictures);
    for (size_t i = 0; i < c.ranges.size(); ++i)
        for (uint64_t n = firsts[i]; n < (i + 1 < c.ranges.size() ? firsts[i + 1] : pictures); ++n)
            bases[n] = c.ranges[i].base, written_bases[n] = c.ranges[i].written_base;
    const Labels in_labels = labels_of(in_stream, bases), out_labels = labels_of(out_stream, written_bases);
    std::vector<std::string> in_codes, out_codes;
    for (const Gop& g : in_stream.gops) in_codes.push_back(time_code_text(g.time_code));
    for (const Gop& g : out_stream.gops) out_codes.push_back(time_code_text(g.time_code));
    ASSERT_EQ(in_codes, before.time_codes);
    ASSERT_EQ(out_codes, after.time_codes);

    std::string expected;
    double seconds = 0, written_seconds = 0;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
        const ExpectedRange& r = c.ranges[i];
        const uint64_t first = firsts[i], last = (i + 1 < c.ranges.size() ? firsts[i + 1] : pictures) - 1;
        bool changed = false;
        const double start = seconds, written_start = written_seconds;
        for (uint64_t n = first; n <= last; ++n) {
            const Probed::Frame &a = before.frames[n], &b = after.frames[n];
            changed = changed || a.top_field_first != b.top_field_first || a.repeat_pict != b.repeat_pict;
            seconds += (2 + a.repeat_pict) / (2 * r.rate);
            written_seconds += (2 + b.repeat_pict) / (2 * r.written_rate);
        }
        EXPECT_EQ(changed, r.changed) << "range " << i;
        char times[128];
        std::snprintf(times, sizeof times, "%.3f %.3f %.3f %.3f", start, seconds, written_start, written_seconds);
        expected += std::to_string(first) + " " + std::to_string(last) + " " + times + " " +
                    in_labels.group_time_codes[first] + " " + label_text(in_labels.labels[last], r.base) + " " +
                    out_labels.group_time_codes[first] + " " + label_text(out_labels.labels[last], r.written_base) +
                    " " + (r.changed ? "changed" : "kept") + " " + r.what + "\n";
    }
    EXPECT_EQ(json_of(json, "for r in d['ranges']:\n"
                            "  t, w, s, v = r['display_time'], r['written_display_time'], r['time_codes'], r['written_time_codes']\n"
                            "  print(r['first_picture'], r['last_picture'], '%.3f %.3f %.3f %.3f' % (t['start'], t['end'], w['start'], w['end']),\n"
                            "        s[0], s[1], v[0], v[1], 'changed' if r['changed'] else 'kept', r['what'])"),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, DryRunRanges, ::testing::ValuesIn(range_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// flags: the ranges of each kind and what the main job and a removal would do with each, against
// the real jobs' outputs in ffprobe; pictures, display times and time codes as for the dry run.
struct KindExpected {
    const char* part;
    bool pulled_down;  // the part as the main job writes it: ffmpeg's film with soft 3:2
    uint64_t base;
    double rate;
    const char* kind;
};
struct KindCase {
    const char* name;
    std::vector<KindExpected> ranges;  // one per part, joined in order
    bool main_job_runs;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kind_cases[] = {
    {"FilmVideoFilm",
     {{"p23.m2v", false, 24, film, "progressive without repeats, 23.976"},
      {"i29_tff.m2v", false, 30, ntsc, "interlaced video, 29.97"},
      {"p23.m2v", false, 24, film, "progressive without repeats, 23.976"}},
     true},
    {"SoftFilmAndBottomFirstVideo",
     {{"p23.m2v", true, 30, ntsc, "film, 3:2 soft pull-down (23.976 film at 29.97)"},
      {"i29_bff.m2v", false, 30, ntsc, "interlaced video, 29.97"}},
     false},
    {"Film", {{"enc_film.m2v", false, 24, film, "progressive without repeats, 23.976"}}, true},
    {"SoftFilm", {{"soft32.m2v", false, 30, ntsc, "film, 3:2 soft pull-down (23.976 film at 29.97)"}}, false},
    {"Video", {{"i29_tff.m2v", false, 30, ntsc, "interlaced video, 29.97"}}, false},
};

class FlagsRanges : public ::testing::TestWithParam<KindCase> {};

TEST_P(FlagsRanges, NameEachKindAndWhatTheJobsDoWithIt) {
    const KindCase& c = GetParam();
    const std::string folder = temp_dir() + "/kinds-" + c.name;
    std::filesystem::create_directories(folder);
    Bytes input;
    std::vector<uint64_t> firsts;
    uint64_t pictures = 0;
    for (const KindExpected& r : c.ranges) {
        firsts.push_back(pictures);
        std::string part = stream_path(r.part);
        if (r.pulled_down) {
            part = folder + "/pulled.m2v";
            run(quote(PLUGHOST) + " pulldown " + quote(stream_path(r.part)) + " " + quote(part) + " > /dev/null 2>&1");
        }
        const Bytes b = read_file(part);
        input.insert(input.end(), b.begin(), b.end());
        pictures += std::stoull(probe_stream(part)["nb_read_frames"]);
    }
    const std::string in = folder + "/in.m2v";
    write_file(in, input);
    int status = -1;
    const std::string document = run(quote(PLUGHOST) + " flags " + quote(in) + " --json", &status);
    ASSERT_EQ(status, 0);
    const std::string json = folder + "/flags.json";
    write_file(json, Bytes(document.begin(), document.end()));
    EXPECT_EQ(json_of(json, "print(d['summary']['main_job_refused'] is None)"), c.main_job_runs ? "True\n" : "False\n");

    // What each job changes, range by range, in ffprobe's frames of its real output.
    const Probed before = probe_time_codes(in);
    ASSERT_EQ(before.frames.size(), pictures);
    const auto changes = [&](const std::vector<std::string>& options, size_t range) {
        const std::string out = folder + "/out" + std::to_string(options.size()) + ".m2v";
        if (!std::filesystem::exists(out)) {
            std::string words;
            for (const auto& o : options) words += " " + quote(o);
            int job_status = -1;
            run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + words + " > /dev/null 2>&1", &job_status);
            EXPECT_EQ(job_status, 0);
        }
        const Probed after = probe_time_codes(out);
        EXPECT_EQ(after.frames.size(), pictures);
        const uint64_t end = range + 1 < firsts.size() ? firsts[range + 1] : pictures;
        for (uint64_t n = firsts[range]; n < end && n < after.frames.size(); ++n)
            if (after.frames[n].top_field_first != before.frames[n].top_field_first ||
                after.frames[n].repeat_pict != before.frames[n].repeat_pict)
                return true;
        return false;
    };
    if (!c.main_job_runs) {
        run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(folder + "/refused.m2v") + " > /dev/null 2>&1", &status);
        EXPECT_EQ(status, 2);
    }

    const Stream in_stream = read_stream(read_file(in));
    std::vector<uint64_t> bases(pictures);
    for (size_t i = 0; i < c.ranges.size(); ++i)
        for (uint64_t n = firsts[i]; n < (i + 1 < c.ranges.size() ? firsts[i + 1] : pictures); ++n) bases[n] = c.ranges[i].base;
    const Labels labels = labels_of(in_stream, bases);
    std::string expected;
    double seconds = 0;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
        const KindExpected& r = c.ranges[i];
        const uint64_t first = firsts[i], last = (i + 1 < c.ranges.size() ? firsts[i + 1] : pictures) - 1;
        const double start = seconds;
        for (uint64_t n = first; n <= last; ++n) seconds += (2 + before.frames[n].repeat_pict) / (2 * r.rate);
        char times[64];
        std::snprintf(times, sizeof times, "%.3f %.3f", start, seconds);
        expected += std::to_string(first) + " " + std::to_string(last) + " " + times + " " + labels.group_time_codes[first] +
                    " " + label_text(labels.labels[last], r.base) + " " + r.kind + " main " +
                    (c.main_job_runs && changes({}, i) ? "changes" : "keeps") + " removal " +
                    (changes({"--remove-pulldown"}, i) ? "changes" : "keeps") + "\n";
    }
    EXPECT_EQ(json_of(json, "s = d['summary']\n"
                            "for r in s['ranges']:\n"
                            "  t, c = r['display_time'], r['time_codes']\n"
                            "  main = r['main_job']['changes'] and s['main_job_refused'] is None\n"
                            "  print(r['first_picture'], r['last_picture'], '%.3f %.3f' % (t['start'], t['end']), c[0], c[1], r['kind'],\n"
                            "        'main', 'changes' if main else 'keeps', 'removal', 'changes' if r['removal']['changes'] else 'keeps')"),
              expected);
}

INSTANTIATE_TEST_SUITE_P(Tool, FlagsRanges, ::testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first start code of a value at or after an offset.
size_t find_code(const Bytes& b, uint8_t value, size_t from) {
    for (size_t p = from; p + 3 < b.size(); ++p)
        if (b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1 && b[p + 3] == value) return p;
    return b.size();
}

// A sequence that mixes a cadence with video (pulled-down film whose last sequence runs on into
// interlaced video, the sequence header between them cut out): flags and the dry run name the same
// pictures for it, flags as what a removal keeps and the dry run as what the removal kept, and the
// real removal leaves those pictures' flags as they were in ffprobe while it clears the film before.
TEST(Ranges, AMixedSequenceIsNamedAlikeByFlagsAndTheDryRun) {
    const std::string folder = temp_dir() + "/ranges-mixed";
    std::filesystem::create_directories(folder);
    const std::string joined = folder + "/joined.m2v", pulled = folder + "/pulled.m2v", in = folder + "/mixed.m2v",
                      out = folder + "/back.m2v";
    const Bytes film = stream("p23.m2v");
    write_file(joined, concat({film, stream("i29_tff.m2v")}));
    run(quote(PLUGHOST) + " pulldown " + quote(joined) + " " + quote(pulled) + " > /dev/null 2>&1");
    Bytes b = read_file(pulled);
    ASSERT_EQ(b.size(), film.size() + stream("i29_tff.m2v").size());
    const size_t cut = find_code(b, 0xB3, film.size()), group = find_code(b, 0xB8, cut);
    ASSERT_LT(group, b.size());
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(cut), b.begin() + static_cast<std::ptrdiff_t>(group));
    write_file(in, b);

    int status = -1;
    const std::string flags = run(quote(PLUGHOST) + " flags " + quote(in) + " --json", &status);
    ASSERT_EQ(status, 0);
    const std::string dry =
        run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + " --remove-pulldown --dry-run --json", &status);
    ASSERT_EQ(status, 0) << dry;
    run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + " --remove-pulldown > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    write_file(folder + "/flags.json", Bytes(flags.begin(), flags.end()));
    write_file(folder + "/dry.json", Bytes(dry.begin(), dry.end()));
    const std::string kinds = json_of(folder + "/flags.json",
                                      "for r in d['summary']['ranges']:\n"
                                      "  print(r['first_picture'], r['last_picture'], r['kind'], '|', r['removal']['what'])");
    const std::string done = json_of(folder + "/dry.json",
                                     "for r in d['ranges']: print(r['first_picture'], r['last_picture'], r['what'])");
    // Film, the mixed sequence, video: by flags as a removal would treat them, by the dry run as it did.
    std::istringstream k(kinds), w(done);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (std::string kind, what; std::getline(k, kind) && std::getline(w, what);) {
        uint64_t a = 0, z = 0, a2 = 0, z2 = 0;
        std::istringstream(kind) >> a >> z;
        std::istringstream(what) >> a2 >> z2;
        EXPECT_EQ(a, a2) << kind << " / " << what;
        EXPECT_EQ(z, z2) << kind << " / " << what;
        ranges.push_back({a, z});
    }
    ASSERT_EQ(ranges.size(), 3u) << kinds << done;
    EXPECT_NE(kinds.find(" film, 3:2 soft pull-down (23.976 film at 29.97) | pull-down removed, back to 23.976\n"),
              std::string::npos) << kinds;
    EXPECT_NE(kinds.find(" a cadence mixed with video, 29.97 | kept (one frame rate cannot serve a cadence and video)\n"),
              std::string::npos) << kinds;
    EXPECT_NE(kinds.find(" interlaced video, 29.97 | kept (video without a cadence)\n"), std::string::npos) << kinds;
    EXPECT_NE(done.find(" kept: one frame rate cannot serve a cadence and video (a cadence mixed with interlaced video)\n"),
              std::string::npos) << done;

    const Probed before = probe_time_codes(in), after = probe_time_codes(out);
    ASSERT_EQ(after.frames.size(), before.frames.size());
    ASSERT_EQ(before.frames.size(), ranges.back().second + 1);
    for (size_t i = 0; i < ranges.size(); ++i) {
        bool changed = false;
        for (uint64_t n = ranges[i].first; n <= ranges[i].second; ++n)
            changed = changed || before.frames[n].repeat_pict != after.frames[n].repeat_pict ||
                      before.frames[n].top_field_first != after.frames[n].top_field_first;
        EXPECT_EQ(changed, i == 0) << "range " << i;
    }
}

// mpeg2enc soft film, ffmpeg interlaced video and a second of mpeg2enc PAL 25p joined with cat:
// flags and the dry run say the removal keeps the PAL part, and the removal leaves its bytes as
// they were (25 fps, its flags and time codes), where no cadence runs through it.
TEST(Ranges, ProgressivePalAfterVideoIsKeptByTheRemoval) {
    const std::string folder = temp_dir() + "/ranges-pal";
    std::filesystem::create_directories(folder);
    const std::string in = folder + "/joined.m2v", out = folder + "/back.m2v", tail = folder + "/tail.m2v";
    const Bytes pal = stream("enc_pal.m2v");
    write_file(in, concat({stream("soft32.m2v"), stream("i29_tff.m2v"), pal}));

    int status = -1;
    const std::string flags = run(quote(PLUGHOST) + " flags " + quote(in) + " --json", &status);
    ASSERT_EQ(status, 0);
    const std::string dry =
        run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + " --remove-pulldown --dry-run --json", &status);
    ASSERT_EQ(status, 0) << dry;
    write_file(folder + "/flags.json", Bytes(flags.begin(), flags.end()));
    write_file(folder + "/dry.json", Bytes(dry.begin(), dry.end()));
    EXPECT_EQ(json_of(folder + "/flags.json", "r = d['summary']['ranges'][-1]; print(r['kind'], '|', r['removal']['what'])"),
              "progressive without repeats, 25 | kept (video without a cadence)\n");
    EXPECT_EQ(json_of(folder + "/dry.json", "r = d['ranges'][-1]; print(r['changed'], r['what'])"),
              "False kept: video without a cadence (progressive)\n");

    run(quote(PLUGHOST) + " pulldown " + quote(in) + " " + quote(out) + " --remove-pulldown > /dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    const Bytes b = read_file(out);
    ASSERT_GE(b.size(), pal.size());
    write_file(tail, Bytes(b.end() - static_cast<std::ptrdiff_t>(pal.size()), b.end()));
    EXPECT_TRUE(read_file(tail) == pal);
    EXPECT_EQ(probe_stream(tail).at("avg_frame_rate"), "25/1");
}

// Without --json: the table of fields and the pictures, and no file.
TEST(DryRunTextTest, TableAndNoFile) {
    std::string folder = temp_dir() + "/dry-text";
    std::filesystem::create_directories(folder);
    int status = -1;
    // No output name is given, so the command runs inside the test's folder, where the last check
    // looks for pulldown.m2v. Both output channels are merged, so the texts are found on either.
    std::string out = run("cd " + quote(folder) + " && " + quote(PLUGHOST) + " pulldown " + quote(stream_path("p23.m2v")) +
                              " --pulldown --frame-rate 29.97 --progressive-sequence clear --dry-run 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("dry run: nothing written"), std::string::npos) << out;
    EXPECT_NE(out.find("Process finished after  "), std::string::npos) << out;
    // The spacing is part of the check: the name, then 48 pictures split into 24 and 24, as
    // pulldown repeats a field in every second picture.
    EXPECT_NE(out.find("\nrepeat_first_field                 48         24         24\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(folder + "/pulldown.m2v"));
}

}  // namespace
}  // namespace e2e
