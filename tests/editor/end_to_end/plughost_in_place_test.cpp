// plughost pulldown FILE --in-place: the file ends as the copy job's output, byte for byte (checked
// with ffprobe too; pull-down in containers in container_timing_test.cpp), or as it was; killed at random points, cancelled by each signal, refused on
// what it cannot edit safely, and writing nothing when no header changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "pulldown/in_place.h"
#include "support.h"

extern char** environ;

namespace e2e {
namespace {

std::string tool() { return quote(PLUGHOST); }
std::string container_file(const std::string& name) { return std::string(CONTAINER_DIR) + "/" + name; }

std::string folder_for(const std::string& name) {
    const std::string f = temp_dir() + "/in-place-" + name;
    std::filesystem::create_directories(f);
    return f;
}

// strace needs ptrace, which some containers do not allow.
bool strace_works() { return run("strace -o /dev/null true 2>/dev/null && echo yes") == "yes\n"; }

bool journal_there(const std::string& file) { return std::filesystem::exists(pulldown::journal_path(file.c_str())); }

struct Case {
    const char* name;
    std::string input;
    const char* options;
    const char* probe;   // an ffprobe entry of the video stream that the edit sets, or nullptr
    const char* probed;  // its value after the edit
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InPlaceEdit : public ::testing::TestWithParam<Case> {};

// The edit in place gives the copy's bytes; the copy's own tests check those against the standard.
TEST_P(InPlaceEdit, EndsAsTheCopyWouldAndNoJournalStays) {
    const Case& c = GetParam();
    const std::string folder = folder_for(c.name), file = folder + "/in" + std::filesystem::path(c.input).extension().string();
    const std::string copy = folder + "/copy" + std::filesystem::path(c.input).extension().string();
    std::filesystem::copy_file(c.input, file, std::filesystem::copy_options::overwrite_existing);
    int status = -1;
    const std::string copied = run(tool() + " pulldown " + quote(c.input) + " " + quote(copy) + " " + c.options + " 2>&1", &status);
    ASSERT_EQ(status, 0) << copied;
    const std::string json = folder + "/outcome.json";
    const std::string said =
        run(tool() + " pulldown " + quote(file) + " --in-place " + c.options + " --json > " + quote(json), &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_TRUE(read_file(file) == read_file(copy));
    EXPECT_FALSE(journal_there(file));
    // Counted as the bytes that differ (runs may take in an equal byte between two that differ).
    const std::string differing = run("cmp -l " + quote(c.input) + " " + quote(file) + " | wc -l");
    const std::string counted =
        run("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(d['in_place'] and d['changed_bytes'])\" " +
            quote(json));
    EXPECT_GE(std::stoul("0" + counted), std::stoul(differing)) << run("cat " + quote(json));
    if (c.probe) {
        EXPECT_EQ(probe_stream(file)[c.probe], c.probed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InPlaceEdit,
    ::testing::Values(Case{"progressive_aspect", stream_path("p23.m2v"), "--aspect 16:9", "display_aspect_ratio", "16:9"},
                      Case{"main_job", stream_path("p23.m2v"), "", "avg_frame_rate", "30000/1001"},
                      Case{"soft_telecine_removed", stream_path("soft32.m2v"), "--remove-pulldown", "avg_frame_rate",
                           "24000/1001"},
                      Case{"interlaced_bottom_first", stream_path("i29_bff.m2v"), "--field-order top --timecodes",
                           nullptr, nullptr},
                      Case{"pal_wide_to_narrow", stream_path("p25_169.m2v"), "--aspect 4:3", "display_aspect_ratio",
                           "4:3"},
                      Case{"mpeg1", stream_path("mpeg1.m1v"), "--frame-rate 24", "avg_frame_rate", "24/1"},
                      Case{"vob_with_audio", container_file("dvd.vob"), "--aspect 16:9", "display_aspect_ratio", "16:9"},
                      Case{"ts_field_order", container_file("ts.ts"), "--field-order bottom --timecodes", nullptr,
                           nullptr},
                      Case{"small_packets", container_file("small_packets.mpg"), "--field-order top --aspect 16:9", nullptr,
                           nullptr}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Streams joined with zeros between them, each one's first start code across a boundary of the
// runs the file is read in ahead (256 KB) in each of the ways it can lie there, and more runs than
// are held at once: the edit in place still gives the copy's bytes.
TEST(InPlaceEdit, PrefixesAcrossTheRunsReadAheadAreFound) {
    const std::string folder = folder_for("across_runs"), file = folder + "/joined.m2v", copy = folder + "/copy.m2v";
    const auto piece = read_file(stream_path("tc_df.m2v"));
    constexpr size_t run_bytes = 256 * 1024;
    ASSERT_LT(piece.size() + 8, 2 * run_bytes);
    std::vector<unsigned char> joined;
    for (size_t k = 1; k <= 18; ++k) {
        // The piece begins 00 00 01 B3: its 01 at the boundary, or one to three bytes after it.
        joined.resize(2 * k * run_bytes - 2 + k % 4, 0x00);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    write_file(file, joined);
    int status = -1;
    const std::string copied = run(tool() + " pulldown " + quote(file) + " " + quote(copy) + " --aspect 16:9 2>&1", &status);
    ASSERT_EQ(status, 0) << copied;
    const std::string said = run(tool() + " pulldown " + quote(file) + " --in-place --aspect 16:9 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("bytes changed"), std::string::npos) << said;
    EXPECT_TRUE(read_file(file) == read_file(copy));
}

// A program stream of small packs (300 bytes) with AC-3 audio, so that many start codes of the
// video lie across two PES packets, and a pull-down edit that changes every picture: a start code
// missed or made up where the payloads join, or where the file's runs read ahead meet, would change
// the result. The zeros before the first pack move a sequence header's start code across a run
// boundary (its 01 at the boundary, or one to three bytes after).
TEST(InPlaceEdit, ContainerStartCodesAcrossPacketsAndRunsAreFound) {
    const std::string folder = folder_for("across_packets"), made = folder + "/small.vob";
    run("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=720x480:rate=24000/1001:duration=3 -f lavfi "
        "-i sine=frequency=440:duration=3 -c:v mpeg2video -b:v 6M -g 12 -bf 2 -c:a ac3 -b:a 192k -packetsize 300 "
        "-f vob " + quote(made));
    const Bytes one = read_file(made);
    constexpr size_t run_bytes = 256 * 1024;
    ASSERT_GT(one.size(), 4 * run_bytes);
    // A picture's start code that a few zeros (fewer than a file may begin with) move to a boundary.
    const unsigned char picture[] = {0, 0, 1, 0};
    size_t gap = run_bytes;
    for (auto code = one.begin(); gap > 30000; ++code) {
        code = std::search(code, one.end(), picture, picture + 4);
        ASSERT_NE(code, one.end());
        gap = run_bytes - (static_cast<size_t>(code - one.begin()) + 2) % run_bytes;  // to its 01
    }
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        Bytes shifted(gap + k, 0x00);
        shifted.insert(shifted.end(), one.begin(), one.end());
        const std::string file = folder + "/in.vob", copy = folder + "/copy.vob";
        write_file(file, shifted);
        int status = -1;
        const std::string copied = run(tool() + " pulldown " + quote(file) + " " + quote(copy) + " --pulldown 2>/dev/null", &status);
        ASSERT_EQ(status, 0) << copied;
        const std::string said = run(tool() + " pulldown " + quote(file) + " --in-place --pulldown 2>/dev/null", &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_NE(said.find("bytes changed"), std::string::npos) << said;
        EXPECT_TRUE(read_file(file) == read_file(copy));
        // The same pictures and groups were walked (the lines from the input's size on: the time
        // taken before them may differ by a second).
        const auto walked = [](const std::string& text, const char* end) {
            const size_t from = std::min(text.find("input size"), text.size());
            return text.substr(from, text.find(end) - from);
        };
        EXPECT_EQ(walked(said, "in place"), walked(copied, "output")) << said << copied;
    }
}

TEST(InPlaceDryRun, SaysHowManyBytesWouldChangeAndTouchesNothing) {
    const std::string folder = folder_for("dry"), file = folder + "/in.vob";
    std::filesystem::copy_file(container_file("dvd.vob"), file, std::filesystem::copy_options::overwrite_existing);
    const auto before = std::filesystem::last_write_time(file);
    int status = -1;
    const std::string said = run(tool() + " pulldown " + quote(file) + " --in-place --dry-run --aspect 16:9 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("bytes would change, in"), std::string::npos) << said;
    EXPECT_TRUE(read_file(file) == read_file(container_file("dvd.vob")));
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
    EXPECT_FALSE(journal_there(file));
}

// A job that changes no header writes nothing at all: not the file, not a journal.
TEST(InPlaceNothingToChange, WritesNothing) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const std::string folder = folder_for("nothing"), file = folder + "/wide.m2v";
    std::filesystem::copy_file(stream_path("p25_169.m2v"), file, std::filesystem::copy_options::overwrite_existing);
    chmod(file.c_str(), 0600);
    struct stat before {}, after {};
    stat(file.c_str(), &before);
    int status = -1;
    const std::string said =
        run("strace -f -e trace=openat,pwrite64 -o " + quote(folder + "/trace") + " " + tool() + " pulldown " +
                quote(file) + " --in-place --aspect 16:9 2>&1",
            &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("no header changed: the file was left as it was"), std::string::npos) << said;
    stat(file.c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    const std::string trace = run("cat " + quote(folder + "/trace"));
    EXPECT_EQ(trace.find("pwrite64"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("in-place-journal\", O_WRONLY"), std::string::npos) << trace;
}

TEST(InPlaceRefusal, TouchesNothingItCannotEditSafely) {
    const std::string folder = folder_for("refused"), file = folder + "/in.m2v";
    std::filesystem::copy_file(stream_path("p23.m2v"), file, std::filesystem::copy_options::overwrite_existing);
    run("rm -f " + quote(folder + "/fifo") + " && mkfifo " + quote(folder + "/fifo"));
    struct Refused {
        const char* what;
        std::string command;
        int status;
        const char* says;
    };
    const std::string job = " --in-place --aspect 16:9 2>&1";
    const Refused cases[] = {
        {"a named pipe", tool() + " pulldown " + quote(folder + "/fifo") + job, 2, "not a file on a disk"},
        {"a device", tool() + " pulldown /dev/null" + job, 2, "not a file on a disk"},
        {"standard input", "cat " + quote(file) + " | " + tool() + " pulldown -" + job, 2, "not standard input"},
        {"an OUT beside IN", tool() + " pulldown " + quote(file) + " out.m2v" + job, 2, "give no OUT"},
        {"no IN", tool() + " pulldown" + job, 2, "needs IN"},
        // flock(1) holds the lock an in-place job takes, as a running job does.
        {"a job running on it", "flock " + quote(file) + " " + tool() + " pulldown " + quote(file) + job, 2,
         "another in-place job is editing"},
        {"a file that is no MPEG video", tool() + " pulldown " + quote(stream_path("tone.wav")) + " --in-place 2>&1",
         2, "WAV"},
    };
    const Bytes original = read_file(file);
    for (const Refused& r : cases) {
        SCOPED_TRACE(r.what);
        int status = -1;
        const std::string said = run(r.command, &status);
        EXPECT_EQ(status, r.status) << said;
        EXPECT_NE(said.find(r.says), std::string::npos) << said;
        EXPECT_TRUE(read_file(file) == original);
        EXPECT_FALSE(journal_there(file));
    }
}

// Mounts of its own in a mount namespace of its own: a read-only volume, and a full one on which
// the journal cannot be written. Both leave the file as it was.
TEST(InPlaceRefusal, ReadOnlyVolumeAndFullDisk) {
    if (run("unshare -m true 2>/dev/null && echo yes") != "yes\n") GTEST_SKIP() << "no mount namespace here";
    const std::string folder = folder_for("mounts"), mount = folder + "/volume", file = mount + "/in.m2v";
    std::filesystem::create_directories(mount);
    const std::string job = tool() + " pulldown " + quote(file) + " --in-place --progressive-frame clear "
                            "--progressive-sequence clear --field-order top";
    const std::string source = quote(stream_path("drop10.m2v"));
    int status = -1;
    // Read-only: refused before anything is touched.
    std::string said = run("unshare -m sh -c " +
                               quote("mount -t tmpfs -o size=16m tmpfs " + quote(mount) + " && cp " + source + " " +
                                     quote(file) + " && mount -o remount,ro " + quote(mount) + " && " + job +
                                     " 2>&1; echo status=$?; cmp " + source + " " + quote(file) + " && echo same"),
                           &status);
    EXPECT_NE(said.find("status=2"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot be written"), std::string::npos) << said;
    EXPECT_NE(said.find("same"), std::string::npos) << said;
    // Full: the file fits, the journal of its 19000 changes does not.
    said = run("unshare -m sh -c " +
                   quote("mount -t tmpfs -o size=8m tmpfs " + quote(mount) + " && cp " + source + " " + quote(file) +
                         " && (dd if=/dev/zero of=" + quote(mount + "/filler") + " bs=4k 2>/dev/null; true) && " +
                         job + " 2>&1; echo status=$?; cmp " + source + " " + quote(file) + " && echo same; echo left:; ls -a " +
                         quote(mount)),
               &status);
    EXPECT_NE(said.find("status=1"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot write the journal"), std::string::npos) << said;
    EXPECT_NE(said.find("same"), std::string::npos) << said;
    EXPECT_EQ(said.find("in-place-journal", said.find("left:")), std::string::npos) << said;
}

// The kill and signal tests' files, each job changing many bytes: an elementary stream of 57000
// pictures, and film with audio in a VOB (joined four times) that gets pull-down, its time stamps
// and navigation packets rewritten.
struct Material {
    const char* name;
    std::string folder, original, edited;
    std::vector<std::string> options;
    Bytes original_bytes, edited_bytes;
    double seconds = 0;  // a whole job on it
};

Material make_material(const char* name, const std::string& extension, const Bytes& original,
                       std::vector<std::string> options) {
    Material m;
    m.name = name;
    m.folder = folder_for(std::string("kill-") + name);
    m.original = m.folder + "/original" + extension;
    m.edited = m.folder + "/edited" + extension;
    m.options = std::move(options);
    write_file(m.original, original);
    std::string words;
    for (const std::string& w : m.options) words += " " + w;
    run(tool() + " pulldown " + quote(m.original) + " " + quote(m.edited) + words + " > /dev/null 2>&1");
    m.original_bytes = read_file(m.original);
    m.edited_bytes = read_file(m.edited);
    EXPECT_FALSE(m.edited_bytes == m.original_bytes);
    // The time of the job in place, which the kills are spread over.
    const std::string scratch = m.folder + "/scratch" + extension;
    write_file(scratch, m.original_bytes);
    const auto t0 = std::chrono::steady_clock::now();
    run(tool() + " pulldown " + quote(scratch) + " --in-place" + words + " > /dev/null 2>&1");
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(read_file(scratch) == m.edited_bytes);
    return m;
}

const Material& elementary_material() {
    static const Material m = [] {
        const Bytes one = stream("drop10.m2v");
        return make_material("elementary", ".m2v", concat({one, one, one}),
                             {"--progressive-frame", "clear", "--progressive-sequence", "clear", "--field-order", "top"});
    }();
    return m;
}

const Material& film_vob_material() {
    static const Material m = [] {
        const std::string film = folder_for("kill-film") + "/film.vob";
        run("ffmpeg -v error -y -threads 1 -f lavfi -i testsrc2=size=352x240:rate=24000/1001:duration=120 -f lavfi "
            "-i sine=frequency=440:duration=120 -c:v mpeg2video -b:v 400k -g 12 -bf 2 -c:a ac3 -b:a 64k -f dvd " +
            quote(film));
        const Bytes one = read_file(film);
        return make_material("film_vob", ".vob", concat({one, one, one, one}), {"--pulldown"});
    }();
    return m;
}

// A short elementary stream whose every group changes (the step-by-step kills run under strace).
const Material& short_elementary_material() {
    static const Material m =
        make_material("elementary", ".m2v", stream("long.m2v"), {"--aspect", "16:9", "--timecodes"});
    return m;
}

struct MaterialOf {
    const char* name;
    const Material& (*get)();
};
void PrintTo(const MaterialOf& m, std::ostream* os) { *os << m.name; }
std::string material_name(const ::testing::TestParamInfo<MaterialOf>& info) { return info.param.name; }
const MaterialOf killed_materials[] = {{"elementary", &elementary_material}, {"film_vob", &film_vob_material}};

// Starts the in-place job on file, sends sig after delay, and returns how the process ended.
int signalled_job(const Material& m, const std::string& file, int sig, double delay) {
    std::vector<std::string> words = {PLUGHOST, "pulldown", file, "--in-place"};
    words.insert(words.end(), m.options.begin(), m.options.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, PLUGHOST, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class InPlaceKill : public ::testing::TestWithParam<MaterialOf> {};

// SIGKILL anywhere in 20 runs, each followed by a plughost run on the file: the file is the
// original or the whole edit, never anything between.
TEST_P(InPlaceKill, AnywhereLeavesTheOriginalOrTheWholeEdit) {
    const Material& m = GetParam().get();
    const std::string file = m.folder + "/killed" + std::filesystem::path(m.original).extension().string();
    std::random_device seed;
    const unsigned s = seed();
    std::mt19937 random(s);
    std::uniform_real_distribution<double> when(0, m.seconds * 1.2);
    int original = 0, edited = 0, undone = 0;
    for (int round = 0; round < 20; ++round) {
        const double delay = when(random);
        SCOPED_TRACE("seed " + std::to_string(s) + ", killed after " + std::to_string(delay) + " s");
        write_file(file, m.original_bytes);
        signalled_job(m, file, SIGKILL, delay);
        const bool left_journal = journal_there(file);
        const std::string said = run(tool() + " flags " + quote(file) + " --limit 1 2>&1 >/dev/null");
        if (left_journal && said.find("were undone") != std::string::npos) ++undone;
        EXPECT_FALSE(journal_there(file)) << said;
        const Bytes now = read_file(file);
        const bool is_original = now == m.original_bytes, is_edited = now == m.edited_bytes;
        EXPECT_TRUE(is_original || is_edited) << said;
        original += is_original;
        edited += is_edited;
    }
    std::printf("%s killed 20 times: %d left the original (%d of them undone by the next run), %d the whole edit\n",
                m.name, original, undone, edited);
}

class InPlaceCancel : public ::testing::TestWithParam<MaterialOf> {};

// A cancel by any of the three signals rolls the job back itself: exit 130 and the original, or the
// job had finished; no journal is left either way.
TEST_P(InPlaceCancel, EverySignalRollsBack) {
    const Material& m = GetParam().get();
    const std::string file = m.folder + "/cancelled" + std::filesystem::path(m.original).extension().string();
    std::mt19937 random(20270103);
    std::uniform_real_distribution<double> when(0, m.seconds);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        for (int round = 0; round < 4; ++round) {
            const double delay = when(random);
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(delay) + " s");
            write_file(file, m.original_bytes);
            const int status = signalled_job(m, file, sig, delay);
            EXPECT_FALSE(journal_there(file));
            const Bytes now = read_file(file);
            // Else cancelled (130), or ended by the signal before its handler was set: nothing touched.
            const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            EXPECT_TRUE(now == (finished ? m.edited_bytes : m.original_bytes)) << "status " << status;
        }
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceKill, ::testing::ValuesIn(killed_materials), material_name);
INSTANTIATE_TEST_SUITE_P(Files, InPlaceCancel, ::testing::ValuesIn(killed_materials), material_name);

// Killed at each step of the edit (strace stops the process at the n-th call of the system call
// the step makes), then `plughost undo`: the original, but once the journal's removal is on the
// disk, the edit.
class InPlaceCrash : public ::testing::TestWithParam<MaterialOf> {};

TEST_P(InPlaceCrash, AtEachStepUndoGivesTheOriginalOrTheEdit) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const Material& m = GetParam().get();
    const std::string folder = m.folder, file = folder + "/stepped" + std::filesystem::path(m.original).extension().string();
    const Bytes& original = m.original_bytes;
    const Bytes& edited = m.edited_bytes;
    std::string job = " pulldown " + quote(file) + " --in-place";
    for (const std::string& w : m.options) job += " " + w;
    struct Step {
        const char* what;
        const char* call;
        int when;
        bool ends_edited;
    };
    const Step steps[] = {
        {"the journal's first write", "write", 1, false},
        {"the journal's sync", "fsync", 1, false},
        {"the first change", "pwrite64", 1, false},
        {"a change in the middle", "pwrite64", 100, false},
        {"the file's sync", "fdatasync", 1, false},
        {"the journal's removal", "unlink", 1, false},
        {"the folder's sync after it", "fsync", 3, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        write_file(file, original);
        const std::string trace = folder + "/trace";
        int status = -1;
        run("strace -f -o " + quote(trace) + " -e trace=" + s.call + " -e inject=" + s.call +
                ":signal=SIGKILL:when=" + std::to_string(s.when) + " " + tool() + job + " > /dev/null 2>&1",
            &status);
        EXPECT_NE(run("tail -1 " + quote(trace)).find("killed by SIGKILL"), std::string::npos) << run("cat " + quote(trace));
        const std::string said = run(tool() + " undo " + quote(file) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_TRUE(read_file(file) == (s.ends_edited ? edited : original)) << said;
        EXPECT_FALSE(journal_there(file)) << said;
    }
    int status = -1;
    const std::string said = run(tool() + " undo " + quote(file), &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(said.find("nothing to undo"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceCrash,
                         ::testing::Values(MaterialOf{"elementary", &short_elementary_material},
                                           MaterialOf{"film_vob", &film_vob_material}),
                         material_name);

// Another program cuts the file short or grows it while the job reads it, while the journal is
// synced, or once the first change is written (strace stops the job there; the edit lock binds only
// editors): the job fails, leaves the file as the other program made it (a change already written
// put back), and no journal stays.
class InPlaceChangedMeanwhile : public ::testing::TestWithParam<MaterialOf> {};

TEST_P(InPlaceChangedMeanwhile, FailsAndWritesNothing) {
    if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
    const Material& m = GetParam().get();
    const std::string folder = m.folder, file = folder + "/meanwhile" + std::filesystem::path(m.original).extension().string();
    const Bytes& original = m.original_bytes;
    std::string job = " pulldown " + quote(file) + " --in-place --json";
    for (const std::string& w : m.options) job += " " + w;
    struct Stop {
        const char* what;
        // The calls stopped, counted in each thread: the look before the job reads fewer than 40
        // times, and only the job's helpers read at an offset.
        const char* injections;
        long long size_change;
        bool writes;  // the job has begun to write its changes
    };
    const Stop stops[] = {
        {"cut short while read", "-e inject=pread64:signal=SIGSTOP:when=10 -e inject=read:signal=SIGSTOP:when=40",
         -static_cast<long long>(original.size() / 2), false},
        {"grown while read", "-e inject=pread64:signal=SIGSTOP:when=10 -e inject=read:signal=SIGSTOP:when=40", 4096,
         false},
        {"cut short while the journal is synced", "-e inject=fsync:signal=SIGSTOP:when=1", -1000, false},
        {"cut short once the first change is written", "-e inject=pwrite64:signal=SIGSTOP:when=1",
         -static_cast<long long>(original.size() / 2), true},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.what);
        write_file(file, original);
        const std::string trace = folder + "/trace", out = folder + "/out", err = folder + "/err";
        std::filesystem::remove(trace);
        int status = -1;
        std::atomic<bool> ended = false;
        std::thread job_thread([&] {
            run("strace -f -o " + quote(trace) + " -e trace=read,pread64,fsync,pwrite64 " + s.injections + " " + tool() +
                    job + " > " + quote(out) + " 2> " + quote(err),
                &status);
            ended = true;
        });
        pid_t stopped = 0;
        for (int i = 0; i < 6000 && !stopped; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string line = run("grep -m1 'stopped by SIGSTOP' " + quote(trace) + " 2>/dev/null");
            if (!line.empty()) stopped = static_cast<pid_t>(std::stol(line));
        }
        ASSERT_NE(stopped, 0) << run("tail -5 " + quote(trace));
        Bytes expected(original.begin(), original.begin() + static_cast<long long>(original.size()) +
                                             std::min<long long>(s.size_change, 0));
        if (s.size_change < 0) {
            EXPECT_EQ(truncate(file.c_str(), static_cast<off_t>(expected.size())), 0);
        } else {
            expected.resize(expected.size() + static_cast<size_t>(s.size_change), 0x5A);
            write_file(file, expected);  // the same file, written anew over its whole length
        }
        // Each helper thread stops at its own count: continued until the job ends.
        while (!ended) {
            kill(stopped, SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        job_thread.join();
        EXPECT_EQ(status, 1) << run("cat " + quote(err));
        EXPECT_TRUE(read_file(file) == expected) << "the file holds bytes the job wrote";
        EXPECT_FALSE(journal_there(file));
        EXPECT_NE(run("cat " + quote(err)).find("by another program"), std::string::npos) << run("cat " + quote(err));
        EXPECT_NE(run("cat " + quote(out)).find("cut short, grown or replaced by another program"), std::string::npos)
            << run("cat " + quote(out));
        if (!s.writes) {
            EXPECT_EQ(run("grep -c pwrite64 " + quote(trace)), "0\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InPlaceChangedMeanwhile, ::testing::ValuesIn(killed_materials), material_name);

}  // namespace
}  // namespace e2e
