// The removal's plan: which sequences are film through which a cadence runs, which are video, and
// which mix the two, from what their pictures show; and the read for it, which a job's cancel ends.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pulldown/job_record.h"
#include "pulldown/sequence_plan.h"
#include "streams.h"

namespace {

using mpeg2::SequenceKind;
using mpeg2::SequenceShown;

// frame_rate_code, progressive_sequence, pictures, repeats, longest run without a repeat, interlaced-coded.
SequenceShown shown(uint32_t rate, bool progressive, uint64_t pictures, uint64_t repeats, uint64_t quiet,
                    uint64_t interlaced) {
    return {.frame_rate_code = rate, .progressive_sequence = progressive, .mpeg2 = true, .pictures = pictures,
            .repeats = repeats, .longest_quiet = quiet, .interlaced_coded = interlaced};
}

struct KindCase {
    const char* name;
    uint32_t film;  // the rate the removal writes
    std::vector<SequenceShown> sequences;
    std::vector<SequenceKind> kinds;
};

constexpr auto F = SequenceKind::film, V = SequenceKind::video, M = SequenceKind::mixed;

const KindCase kind_cases[] = {
    // 3:2 film (6 repeats in 12) beside interlaced 29.97 video, which repeats nothing.
    {"FilmThenVideo", 1, {shown(4, false, 12, 6, 1, 0), shown(4, false, 12, 0, 12, 12), shown(4, false, 12, 0, 12, 12)},
     {F, V, V}},
    // Progressive 29.97 without a repeat for longer than 3:2 ever goes: video too.
    {"LongProgressiveVideo", 1, {shown(4, false, 12, 6, 1, 0), shown(4, false, 15, 0, 15, 0)}, {F, V}},
    // 24 -> 25 skips whole groups of 12 without a repeat: still film.
    {"QuietGroupOfAPalCadence", 2, {shown(3, false, 12, 1, 11, 0), shown(3, false, 12, 0, 12, 0), shown(3, false, 12, 1, 11, 0)},
     {F, F, F}},
    // A cadence's quiet first group, repeats only after it: film.
    {"QuietGroupOpeningAPalCadence", 2, {shown(3, false, 12, 0, 12, 0), shown(3, false, 12, 1, 11, 0)}, {F, F}},
    // Soft film, interlaced video, then a second of PAL 25p (mpeg2enc streams joined with cat): the
    // PAL run is short enough for a 23.976 -> 25 skip, but nothing beside it repeats at 25.
    {"PalProgressiveAfterVideo", 1,
     {shown(4, false, 48, 24, 1, 0), shown(4, false, 12, 0, 12, 12), shown(4, false, 12, 0, 12, 12),
      shown(3, true, 25, 0, 25, 0)},
     {F, V, V, V}},
    // Repeats at 25 in an interlaced sequence do not make a progressive 25 run beside them film.
    {"QuietRunBesideRepeatsOfAnotherKind", 2, {shown(3, false, 12, 1, 11, 0), shown(3, true, 12, 0, 12, 0)}, {F, V}},
    // Film already at the rate written, beside video at another: two runs.
    {"FilmAtItsRateBesideVideo", 1, {shown(1, true, 48, 0, 48, 0), shown(4, false, 60, 0, 60, 60)}, {F, V}},
    // The cadence, then 12 pictures of video in the same sequence.
    {"CadenceAndVideoInOneSequence", 1, {shown(4, false, 24, 6, 13, 0)}, {M}},
    // No cadence leads from the rate written to the sequence's: relabelled as asked.
    {"NoCadenceFromTheRateWritten", 8, {shown(1, true, 48, 0, 48, 0)}, {F}},
};

class SequenceKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SequenceKinds, FollowThePictures) {
    EXPECT_EQ(mpeg2::sequence_kinds(GetParam().sequences, GetParam().film), GetParam().kinds);
}

INSTANTIATE_TEST_SUITE_P(Plan, SequenceKinds, ::testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The film rate by display time: pictures at a rate and the fields they show.
TEST(SequencePlan, TheFilmRateFromTheDisplayTime) {
    struct Case {
        uint32_t to;
        bool progressive;
        uint64_t pictures, fields;
        uint32_t film;
    };
    const Case cases[] = {
        {4, false, 480, 1200, 1},   // 3:2 at 29.97: 23.976
        {5, false, 480, 1200, 2},   // 3:2 at 30: 24
        {4, false, 1001, 2400, 3},  // 398 repeats in 1001 at 29.97: 25
        {3, false, 24, 50, 2},      // 2 in 24 at 25: 24
        {7, true, 240, 1200, 1},    // frames shown 2, 3, 2, 3 times at 59.94: 23.976
    };
    for (const Case& c : cases) EXPECT_EQ(mpeg2::film_rate_shown(c.to, c.progressive, c.pictures, c.fields), c.film) << c.to;
    EXPECT_EQ(mpeg2::film_rate_shown(1, false, 48, 96), std::nullopt);  // nothing leads to 23.976
}

pulldown::Settings reading(const std::string& path) {
    pulldown::Settings s;
    std::strncpy(s.input_path, path.c_str(), sizeof s.input_path - 1);
    s.remove_pulldown = true;
    return s;
}

// A film file is one run of film at its own rate; the read stops on the cancel of the job it follows.
TEST(SequencePlan, ReadsAFileAndStopsOnTheJobsCancel) {
    const std::string film = streams::film_23976();
    pulldown::SequencePlan plan;
    ASSERT_EQ(pulldown::plan_sequences(reading(film), 1, nullptr, plan), pulldown::PlanEnd::made);
    ASSERT_FALSE(plan.sequences.empty());
    uint64_t pictures = 0;
    for (const pulldown::PlannedSequence& s : plan.sequences) {
        EXPECT_EQ(s.kind, SequenceKind::film);
        pictures += s.shown.pictures;
    }
    EXPECT_EQ(pictures, plan.pictures);
    EXPECT_EQ(pictures, 24u);

    pulldown::WalkState job;
    job.cancel_requested.store(1);
    pulldown::SequencePlan cancelled;
    EXPECT_EQ(pulldown::plan_sequences(reading(film), 1, &job, cancelled), pulldown::PlanEnd::cancelled);
    EXPECT_EQ(pulldown::plan_sequences(reading(streams::temp_dir() + "/no such file"), 1, nullptr, cancelled),
              pulldown::PlanEnd::not_read);
}

std::vector<std::string> reports;
void keep_report(const char* name, const char* value) {
    if (std::string(name) == "pelmark.report") reports.push_back(value);
}
void no_item(const char*, const char*) {}
const pulldown::HostOutput recording_host = {&keep_report, &no_item};

// A removal's read before the walk ends on the job's cancel or the library's unload before any
// file is touched: no output is made, and the host hears only how the job ended.
TEST(SequencePlan, AJobStoppedInItsReadTouchesNoFile) {
    struct Case {
        bool unload;
        const char* report;
    };
    for (const Case c : {Case{false, "Process canceled by user..."},
                         Case{true, "Process stopped: the library was unloaded."}}) {
        const std::string out = streams::temp_dir() + "/stopped_in_read.m2v";
        std::filesystem::remove(out);
        auto job = std::make_unique<pulldown::PulldownJob>();
        job->host = &recording_host;
        pulldown::configure_job(*job, streams::film_23976().c_str(), out.c_str(), "23.976", 1, 0, 0, 0, 0);
        (c.unload ? job->cursor.walk.stop_requested : job->cursor.walk.cancel_requested).store(1);
        reports.clear();
        pulldown::run_walk(*job);
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
