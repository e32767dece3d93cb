// The header rules' arithmetic and the job settings, as given for each case.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "mpeg2/cadence.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/headers.h"
#include "mpeg2/time_code.h"
#include "pulldown/display_time.h"
#include "pulldown/headers.h"
#include "pulldown/job_record.h"
#include "pulldown/report.h"

namespace {

using namespace pulldown;

// One row of the table: the first three fields go into time_code_value, the rest are the label
// expected from it.
struct TimeCode {
    uint64_t frames;  // whole frames shown before the group
    uint32_t frame_rate_code;
    bool drop;
    uint32_t hours, minutes, seconds, pictures;
    bool flag;  // drop_frame_flag written
};

class TimeCodeValue : public ::testing::TestWithParam<TimeCode> {};

TEST_P(TimeCodeValue, LabelsTheFramesShown) {
    const TimeCode t = GetParam();
    const uint32_t expected = (t.flag ? 1u << 24 : 0) | t.hours << 19 | t.minutes << 13 | 1u << 12 | t.seconds << 6 |
                              t.pictures;
    EXPECT_EQ(mpeg2::pack(mpeg2::label_at(t.frames, t.frame_rate_code, t.drop)), expected);
    // And back: the label read at the same rate stands for the frames it was made from.
    if (t.frames < 2160000) {
        EXPECT_EQ(mpeg2::frames_before(mpeg2::unpack(expected), t.frame_rate_code), t.frames);
    }
}

// Without drop frame the label is plain division: 1440 frames at 24 a second are one minute. With
// it, labels are skipped but no pictures are: frame 1800 would be 00:01:00:00 and becomes
// 00:01:00:02. Ten minutes hold 18000 labels less 2 in each of nine minutes, hence 17982 frames;
// at 59.94 it is 36000 less 9 times 4, or 35964.
INSTANTIATE_TEST_SUITE_P(Examples, TimeCodeValue,
                         ::testing::Values(TimeCode{0, 4, false, 0, 0, 0, 0, false},
                                           TimeCode{15, 4, false, 0, 0, 0, 15, false},
                                           TimeCode{1800, 4, false, 0, 1, 0, 0, false},
                                           TimeCode{100, 3, false, 0, 0, 4, 0, false},
                                           TimeCode{1440, 1, false, 0, 1, 0, 0, false},
                                           TimeCode{3600, 7, false, 0, 1, 0, 0, false},
                                           TimeCode{100, 6, false, 0, 0, 2, 0, false},
                                           // Drop frame at 29.97: 00 and 01 skipped at each minute but the tenth.
                                           TimeCode{1799, 4, true, 0, 0, 59, 29, true},
                                           TimeCode{1800, 4, true, 0, 1, 0, 2, true},
                                           TimeCode{17981, 4, true, 0, 9, 59, 29, true},
                                           TimeCode{17982, 4, true, 0, 10, 0, 0, true},
                                           TimeCode{17982 + 1800, 4, true, 0, 11, 0, 2, true},
                                           // ... and four labels at 59.94.
                                           TimeCode{3600, 7, true, 0, 1, 0, 4, true},
                                           TimeCode{35964, 7, true, 0, 10, 0, 0, true},
                                           // No drop frame at the other rates: no flag either.
                                           TimeCode{1800, 5, true, 0, 1, 0, 0, false},
                                           TimeCode{100, 3, true, 0, 0, 4, 0, false},
                                           // 24 hours of pictures at 25: the hours wrap to 0
                                           TimeCode{2160000, 3, false, 0, 0, 0, 0, false},
                                           TimeCode{2160000 - 5, 3, false, 23, 59, 59, 20, false}));

TEST(TimeCodeValue, ACodeWithoutARateGivesOnlyTheMarker) {
    for (uint32_t code : {0u, 9u, 15u})
        EXPECT_EQ(mpeg2::pack(mpeg2::label_at(100, code, true)), 0x1000u) << code;
}

TEST(TimeCodeValue, EveryLabelOfADropFrameHourCountsBack) {
    // Each frame of an hour at 29.97 and 59.94 has a label of its own, and no skipped label is made.
    for (uint32_t code : {4u, 7u}) {
        const uint32_t skipped = code == 4 ? 2 : 4;
        for (uint64_t frames = 0; frames < 3600 * 60; ++frames) {
            const mpeg2::TimeCode t = mpeg2::label_at(frames, code, true);
            ASSERT_TRUE(t.seconds != 0 || t.minutes % 10 == 0 || t.pictures >= skipped) << mpeg2::text(t);
            ASSERT_EQ(mpeg2::frames_before(t, code), frames) << mpeg2::text(t);
        }
    }
}

TEST(TimeCodeValue, BitsAndText) {
    // 01:02:03;04 with the marker bit: 1 00001 000010 1 000011 000100.
    const uint32_t bits = 1u << 24 | 1u << 19 | 2u << 13 | 1u << 12 | 3u << 6 | 4u;
    const mpeg2::TimeCode t = mpeg2::unpack(bits);
    EXPECT_EQ(t, (mpeg2::TimeCode{true, 1, 2, 3, 4}));
    EXPECT_EQ(mpeg2::pack(t), bits);
    EXPECT_EQ(mpeg2::unpack(bits & ~(1u << 12)), t);  // the marker bit is not part of the label
    EXPECT_EQ(mpeg2::text(t), "01:02:03;04");
    EXPECT_EQ(mpeg2::text(mpeg2::unpack(0x1FFFFFF & ~(1u << 24))), "31:63:63:63");
    for (uint32_t code = 0; code <= 15; ++code)
        EXPECT_EQ(mpeg2::has_drop_frame(code), code == 4 || code == 7) << code;
}

TEST(DisplayTime, WholeFramesAtEachRate) {
    for (uint32_t code = 1; code <= 8; ++code) {  // exact over a day of fields at every rate
        // 86400 seconds of 60 frames with two fields each, 10368000 fields, must give exactly half
        // as many frames; an inexact tick length would show up over such a span.
        const uint64_t fields = 2 * 86400ull * 60;
        EXPECT_EQ(frames_in(fields * field_ticks(code), code), fields / 2) << code;
        // Three fields are one and a half frames, and only the whole one counts.
        EXPECT_EQ(frames_in(3 * field_ticks(code), code), 1u) << code;
    }
    // Codes outside 1 to 8 have no field length and give 0.
    EXPECT_EQ(field_ticks(0), 0u);
    EXPECT_EQ(field_ticks(9), 0u);
}

// The cadence by display index, for every pair the editor offers: fields shown from the
// definition, floor((n + 1) F) - floor(n F), and the field parity running on from picture to picture.
struct CadenceCase {
    uint32_t from, to;     // frame_rate_codes
    bool progressive;      // frame repeats
    uint32_t num, den;     // F expected
    uint64_t period;       // pictures after which the pattern repeats
    uint64_t repeats;      // pictures with repeat_first_field 1 in a period
};

class CadenceTable : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(CadenceTable, ShowsTheOutputRateExactlyWithAlternatingFields) {
    const CadenceCase c = GetParam();
    const auto cadence = mpeg2::cadence_between(c.from, c.to, c.progressive);
    ASSERT_TRUE(cadence.has_value());
    EXPECT_EQ(cadence->num, c.num);
    EXPECT_EQ(cadence->den, c.den);
    uint64_t fields = 0, repeats = 0;
    uint32_t next_top = 1;  // the parity the next picture starts with
    for (uint64_t n = 0; n < c.period; ++n) {
        const mpeg2::CadencePicture p = mpeg2::cadence_picture(*cadence, n);
        fields += p.fields;
        repeats += p.repeat_first_field;
        if (c.progressive) {
            EXPECT_TRUE(p.fields == 2 || p.fields == 4 || p.fields == 6) << n;
            EXPECT_EQ(p.repeat_first_field, p.fields > 2 ? 1u : 0u) << n;
            EXPECT_EQ(p.top_field_first, p.fields == 6 ? 1u : 0u) << n;
        } else {
            EXPECT_TRUE(p.fields == 2 || p.fields == 3) << n;
            EXPECT_EQ(p.top_field_first, next_top) << n;
            if (p.fields == 3) next_top ^= 1;
            // The bottom-first cadence is the same with every parity turned.
            const mpeg2::CadencePicture b = mpeg2::cadence_picture(*cadence, n, true);
            EXPECT_EQ(b.top_field_first, p.top_field_first ^ 1) << n;
            EXPECT_EQ(b.repeat_first_field, p.repeat_first_field) << n;
        }
    }
    EXPECT_EQ(repeats, c.repeats);
    // Output fields over the period equal the period's length at the output rate.
    const mpeg2::FrameRate &in = mpeg2::frame_rate(c.from), &out = mpeg2::frame_rate(c.to);
    EXPECT_EQ(fields * static_cast<uint64_t>(out.den * in.num),
              2 * c.period * static_cast<uint64_t>(out.num * in.den));
}

INSTANTIATE_TEST_SUITE_P(Pairs, CadenceTable,
                         ::testing::Values(CadenceCase{1, 4, false, 5, 2, 4, 2},        // 3:2
                                           CadenceCase{2, 5, false, 5, 2, 4, 2},        // 24 -> 30
                                           CadenceCase{1, 3, false, 1001, 480, 480, 41},  // 23.976 -> 25
                                           CadenceCase{2, 3, false, 25, 12, 24, 2},     // 24 -> 25
                                           CadenceCase{3, 4, false, 2400, 1001, 1001, 398},  // 25 -> 29.97
                                           CadenceCase{1, 7, true, 5, 1, 2, 2},         // 23.976 -> 59.94
                                           CadenceCase{2, 8, true, 5, 1, 2, 2},         // 24 -> 60
                                           CadenceCase{4, 7, true, 4, 1, 1, 1},         // 29.97 -> 59.94
                                           CadenceCase{3, 6, true, 4, 1, 1, 1}));       // 25 -> 50

TEST(CadenceTable, NoCadenceToASlowerOrTheSameRateOrTooFast) {
    EXPECT_FALSE(mpeg2::cadence_between(4, 1, false));  // 29.97 -> 23.976
    EXPECT_FALSE(mpeg2::cadence_between(4, 4, false));
    EXPECT_FALSE(mpeg2::cadence_between(1, 7, false));  // five fields a frame: only as frame repeats
    EXPECT_FALSE(mpeg2::cadence_between(0, 4, false));
    EXPECT_FALSE(mpeg2::cadence_between(1, 9, true));
}

TEST(PulldownCadence, ThreeTwoByDisplayIndex) {
    // Top first 1 1 0 0 with repeats 0 1 0 1; bottom first 0 0 1 1; on across groups: a group after
    // 10 pictures starts at the third place.
    const uint32_t tff[] = {1, 1, 0, 0}, rff[] = {0, 1, 0, 1}, fields[] = {2, 3, 2, 3};
    for (uint64_t n = 0; n <= 1025; ++n) {
        const mpeg2::CadencePicture top = pulldown_picture(mpeg2::three_two, FieldOrder::keep, n);
        const mpeg2::CadencePicture bottom = pulldown_picture(mpeg2::three_two, FieldOrder::bottom, n);
        EXPECT_EQ(top.top_field_first, tff[n % 4]) << n;
        EXPECT_EQ(top.repeat_first_field, rff[n % 4]) << n;
        EXPECT_EQ(top.fields, fields[n % 4]) << n;
        EXPECT_EQ(bottom.top_field_first, 1 - tff[n % 4]) << n;
        EXPECT_EQ(bottom.repeat_first_field, rff[n % 4]) << n;
    }
    StreamValues v;
    v.gop_start_frames = 10;
    v.temporal_reference = 0;
    EXPECT_EQ(display_index(v) % 4, 2u);
}

TEST(CadenceFollower, FindsTheCadenceAtAnyPhaseAndSeesItBreak) {
    const auto film25 = *mpeg2::cadence_between(1, 3, false);
    for (uint64_t start : {0ull, 1ull, 17ull, 479ull}) {
        mpeg2::CadenceFollower f(film25);
        for (uint64_t n = start; n < start + 1500; ++n)
            ASSERT_TRUE(f.add(mpeg2::cadence_picture(film25, n).fields)) << start << " " << n;
        // Two repeats in a row never happen at 1001/480.
        EXPECT_FALSE(f.add(3) && f.add(3)) << start;
    }
    mpeg2::CadenceFollower three_two(mpeg2::three_two);
    for (uint32_t fields : {3u, 2u, 3u, 2u}) EXPECT_TRUE(three_two.add(fields));
    EXPECT_FALSE(three_two.add(2));  // 2 2: the 3:2 rhythm broken
    EXPECT_TRUE(three_two.add(3));   // and a new run begins with the picture that broke it
    const auto frames = *mpeg2::cadence_between(1, 7, true);
    mpeg2::CadenceFollower repeats(frames);
    for (uint32_t fields : {6u, 4u, 6u, 4u}) EXPECT_TRUE(repeats.add(fields));
    EXPECT_FALSE(repeats.add(4));  // two frames shown twice in a row: not 5/2
}

// The context of a picture at a display index in a sequence with the 3:2 cadence.
PictureContext at(const Settings& s, uint64_t index, uint32_t structure = 3, uint32_t frame_pred_frame_dct = 1,
                  bool progressive_sequence = false) {
    StreamValues v;
    v.cadence = mpeg2::three_two;
    v.gop_start_frames = static_cast<double>(index);
    v.picture_structure = structure;
    v.progressive_sequence = progressive_sequence;
    return picture_context(s, v, frame_pred_frame_dct);
}

TEST(FieldRules, PatternAndForcing) {
    Settings s;
    for (uint64_t index = 0; index < 4; ++index) {  // nothing set: every flag stays as the stream has it
        EXPECT_EQ(top_field_first_rule(s, at(s, index)), std::nullopt);
        EXPECT_EQ(repeat_first_field_rule(s, at(s, index)), std::nullopt);
        EXPECT_EQ(progressive_frame_rule(s, at(s, index)), std::nullopt);
    }
    s.apply_pulldown = true;
    const uint32_t tff[] = {1, 1, 0, 0}, rff[] = {0, 1, 0, 1};
    for (uint64_t index = 0; index < 8; ++index) {
        EXPECT_EQ(top_field_first_rule(s, at(s, index)), tff[index % 4]);
        EXPECT_EQ(repeat_first_field_rule(s, at(s, index)), rff[index % 4]);
        EXPECT_EQ(progressive_frame_rule(s, at(s, index)), rff[index % 4]);
    }
    // With pull-down the field order picks the cadence: top first as above, bottom first 0 0 1 1.
    s.field_order = FieldOrder::top;
    for (uint64_t index = 0; index < 4; ++index) EXPECT_EQ(top_field_first_rule(s, at(s, index)), tff[index]);
    s.field_order = FieldOrder::bottom;
    const uint32_t bottom_tff[] = {0, 0, 1, 1};
    for (uint64_t index = 0; index < 4; ++index) {
        EXPECT_EQ(top_field_first_rule(s, at(s, index)), bottom_tff[index]);
        EXPECT_EQ(repeat_first_field_rule(s, at(s, index)), rff[index]);
    }
    // Without it the field order forces every picture.
    s.apply_pulldown = false;
    EXPECT_EQ(top_field_first_rule(s, at(s, 2)), 0u);
    s.field_order = FieldOrder::top;
    EXPECT_EQ(top_field_first_rule(s, at(s, 0)), 1u);
    s.apply_pulldown = true;
    s.progressive_frame = Force::set;
    EXPECT_EQ(progressive_frame_rule(s, at(s, 0)), 1u);
    s.progressive_frame = Force::clear;
    EXPECT_EQ(progressive_frame_rule(s, at(s, 1)), 0u);
    s.apply_pulldown = false;
    s.remove_pulldown = true;
    EXPECT_EQ(repeat_first_field_rule(s, at(s, 1)), 0u);
}

// A picture that may not repeat a field or be marked progressive keeps its flags: a field picture,
// a frame picture coded with frame_pred_frame_dct 0; and progressive_frame stays 1 in a progressive
// sequence.
TEST(FieldRules, WhatAPictureMayTake) {
    Settings s;
    s.apply_pulldown = true;
    for (const auto& [structure, dct] : {std::pair{1u, 1u}, std::pair{2u, 0u}, std::pair{3u, 0u}}) {
        const PictureContext p = at(s, 1, structure, dct);
        EXPECT_FALSE(p.frame_coded);
        EXPECT_EQ(top_field_first_rule(s, p), std::nullopt);
        EXPECT_EQ(repeat_first_field_rule(s, p), std::nullopt);
        EXPECT_EQ(progressive_frame_rule(s, p), std::nullopt);
    }
    Settings forced;
    forced.progressive_frame = Force::set;
    EXPECT_EQ(progressive_frame_rule(forced, at(forced, 0, 3, 1)), 1u);
    EXPECT_EQ(progressive_frame_rule(forced, at(forced, 0, 3, 0)), std::nullopt);
    EXPECT_EQ(progressive_frame_rule(forced, at(forced, 0, 1, 1)), std::nullopt);
    forced.progressive_frame = Force::clear;
    EXPECT_EQ(progressive_frame_rule(forced, at(forced, 0, 3, 1, false)), 0u);
    EXPECT_EQ(progressive_frame_rule(forced, at(forced, 0, 3, 1, true)), std::nullopt);
    // Frame repeats: every picture of the progressive sequence stays a progressive frame.
    StreamValues v;
    v.cadence = *mpeg2::cadence_between(1, 7, true);
    v.progressive_sequence = 1;
    v.picture_structure = 3;
    for (uint32_t t = 0; t < 4; ++t) {
        v.temporal_reference = t;
        const PictureContext p = picture_context(s, v, 1);
        EXPECT_EQ(progressive_frame_rule(s, p), 1u) << t;
        EXPECT_EQ(repeat_first_field_rule(s, p), 1u) << t;
        EXPECT_EQ(top_field_first_rule(s, p), t % 2 ? 1u : 0u) << t;  // shown 2, 3, 2, 3 times
    }
}

TEST(FrameRateCode, EveryStandardRateHasItsCode) {
    const double rates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    for (uint32_t code = 1; code <= 8; ++code) EXPECT_EQ(frame_rate_code(rates[code - 1]), code);
    EXPECT_EQ(frame_rate_code(text_to_double("59.94")), 7u);
    // Rates are matched exactly, without a tolerance: even the double next to 29.97 gets 0, as do
    // rates that have no code.
    for (double other : {0.0, 29.970000000000002, 23.975999999999999 - 1e-12, 48.0, 120.0, -25.0})
        EXPECT_EQ(frame_rate_code(other), 0u) << other;
    for (int code = 1; code <= 4; ++code) EXPECT_EQ(aspect_ratio_bits(code), static_cast<uint32_t>(code));
}

TEST(TextToDouble, ReadsTheLeadingNumberLikeTheCLibrary) {
    // The bits are compared because frame_rate_code needs the exact double; a parser off in the
    // last place would lose the rate.
    EXPECT_EQ(std::bit_cast<uint64_t>(text_to_double("29.97")), 0x403DF851EB851EB8u);
    EXPECT_EQ(std::bit_cast<uint64_t>(text_to_double("23.976")), 0x4037F9DB22D0E560u);
    // Reading stops at the first character that cannot continue the number: "29,97" gives 29 and
    // "0x" only its zero. A broken exponent is dropped and the digits before it stay, so
    // "0x32p+-1" is 0x32, or 50. Too large a value becomes infinity and too small a one 0, but a
    // zero mantissa stays 0 whatever its exponent.
    const struct {
        const char* text;
        double value;
    } cases[] = {{"25", 25},    {"25fps", 25}, {"  25", 25}, {"+25", 25},  {"-2.5", -2.5},
                 {"2.5e1", 25}, {"0x19", 25},  {"0x", 0},    {"abc", 0},   {"", 0},
                 {"+-1", 0},    {".5", 0.5},   {"29,97", 29},
                 {"0x-19", 0},  {"-0x-19", 0}, {"0x+19", 0},  {"0xinf", 0}, {"0x.8", 0.5},
                 {"inf", HUGE_VAL}, {"-infinity", -HUGE_VAL}, {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL},
                 {"1e-400", 0}, {"0.000e500", 0}, {"0x1p99999", HUGE_VAL}, {"0x1p-99999", 0},
                 {"0x32p+-1", 50}, {"0x7Ap+-5", 122}, {"0x1p", 1}, {"0x1.8p1", 3}, {"0x1p+", 1}};
    // This comparison takes -0 and 0 as equal, so the sign of a zero result is not checked.
    for (const auto& c : cases) EXPECT_EQ(text_to_double(c.text), c.value) << c.text;
    EXPECT_EQ(text_to_double(nullptr), 0);
}

TEST(FormatElapsed, MinutesAndSeconds) {
    EXPECT_EQ(format_elapsed(125), "2 min. 5 sec.");
    EXPECT_EQ(format_elapsed(42), "0 min. 42 sec.");
    EXPECT_EQ(format_elapsed(0), "0 min. 0 sec.");
    EXPECT_EQ(format_elapsed(3599), "59 min. 59 sec.");
    EXPECT_EQ(format_elapsed(4503), "75 min. 3 sec.");  // an hour or more: minutes run on
}

// SETPULLDOWN's numbers: only the listed values change a field.
struct Configure {
    // The five numbers passed to configure_job; the fields after them are the settings expected
    // from them.
    int32_t remove, field_order, timecode, progressive_sequence, progressive_frame;
    bool remove_pulldown;
    FieldOrder field_order_mode;
    bool rewrite_timecode;
    Force progressive_sequence_mode, progressive_frame_mode;
};

class ConfigureJob : public ::testing::TestWithParam<Configure> {};

TEST_P(ConfigureJob, TakesOnlyTheValuesInRange) {
    const Configure c = GetParam();
    auto job = std::make_unique<PulldownJob>();
    // Sets drop frame, aspect and pull-down first, so that the checks below prove configure_job
    // clears them rather than finding them at their defaults.
    apply_start_arguments(*job, 2, 3, 1);  // set by an earlier job; reset here
    configure_job(*job, "in.m2v", "out.m2v", "25", c.remove, c.field_order, c.timecode, c.progressive_sequence,
                  c.progressive_frame);
    const Settings& s = job->settings;
    EXPECT_STREQ(s.input_path, "in.m2v");
    EXPECT_STREQ(s.output_path, "out.m2v");
    EXPECT_FALSE(s.path_too_long);
    EXPECT_EQ(s.frame_rate, 25);
    EXPECT_EQ(s.remove_pulldown, c.remove_pulldown);
    EXPECT_FALSE(s.apply_pulldown);
    EXPECT_FALSE(s.drop_frame);
    EXPECT_EQ(s.aspect_code, 0);
    EXPECT_EQ(s.field_order, c.field_order_mode);
    EXPECT_EQ(s.rewrite_timecode, c.rewrite_timecode);
    EXPECT_EQ(s.progressive_sequence, c.progressive_sequence_mode);
    EXPECT_EQ(s.progressive_frame, c.progressive_frame_mode);
}

// For field order and the two progressive modes, 1 and 2 choose a side and other values keep the
// stream's own. Removal and time code know only 1, so the 2 in the fourth row leaves them off.
INSTANTIATE_TEST_SUITE_P(Cells, ConfigureJob,
                         ::testing::Values(
                             Configure{0, 0, 0, 0, 0, false, FieldOrder::keep, false, Force::keep, Force::keep},
                             Configure{1, 1, 1, 1, 1, true, FieldOrder::top, true, Force::set, Force::set},
                             Configure{0, 2, 0, 2, 2, false, FieldOrder::bottom, false, Force::clear, Force::clear},
                             Configure{2, 3, 2, 0, -1, false, FieldOrder::keep, false, Force::keep, Force::keep},
                             Configure{-1, -1, -1, 3, 3, false, FieldOrder::keep, false, Force::keep, Force::keep}));

TEST(StartArguments, OnlyEverSet) {
    auto job = std::make_unique<PulldownJob>();
    configure_job(*job, "", "", "", 0, 0, 0, 0, 0);
    // None of these values counts: drop frame needs 2 and pull-down needs 1, while aspect 0 sets
    // nothing.
    apply_start_arguments(*job, 1, 0, 2);
    EXPECT_FALSE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 0);
    EXPECT_FALSE(job->settings.apply_pulldown);
    apply_start_arguments(*job, 2, 3, 1);
    EXPECT_TRUE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 3);
    EXPECT_TRUE(job->settings.apply_pulldown);
    // Values that set nothing do not clear either, so what the call before set is still there; it
    // takes configure_job to reset it.
    apply_start_arguments(*job, 0, -1, 0);
    EXPECT_TRUE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 3);
    EXPECT_TRUE(job->settings.apply_pulldown);
    // Removing pull-down with an earlier apply: both flags stand, and the walk refuses the job.
    configure_job(*job, "", "", "", 1, 0, 0, 0, 0);
    // configure_job has just cleared apply_pulldown, so it is the 1 passed here that sets it
    // beside the removal.
    apply_start_arguments(*job, 0, 0, 1);
    EXPECT_TRUE(job->settings.remove_pulldown && job->settings.apply_pulldown);
}

TEST(ConfigureJob, APathLongerThan255CharactersIsMarkedNotCut) {
    auto job = std::make_unique<PulldownJob>();
    // The two lengths on either side of the limit: 255 characters are stored whole, 256 are
    // refused.
    const std::string fits(255, 'a'), too_long(256, 'b');
    configure_job(*job, fits.c_str(), "out", "25", 0, 0, 0, 0, 0);
    EXPECT_FALSE(job->settings.path_too_long);
    EXPECT_EQ(std::string(job->settings.input_path), fits);
    configure_job(*job, "in", too_long.c_str(), "25", 0, 0, 0, 0, 0);
    EXPECT_TRUE(job->settings.path_too_long);
    // The path is left empty instead of shortened, since a shortened one could name a different
    // file.
    EXPECT_EQ(job->settings.output_path[0], '\0');
}

}  // namespace

namespace {

// number_of_frame_centre_offsets of the picture display extension, as the standard's table gives it.
TEST(PictureDisplayExtension, FrameCentreOffsetsAsTheStandardCountsThem) {
    const struct {
        uint32_t progressive_sequence, picture_structure, top_field_first, repeat_first_field;
        int offsets;
    } cases[] = {
        {1, 3, 0, 0, 1}, {1, 3, 0, 1, 2}, {1, 3, 1, 1, 3},  // a frame shown once, twice, three times
        {0, 1, 0, 0, 1}, {0, 2, 1, 0, 1},                   // a field picture
        {0, 3, 1, 0, 2}, {0, 3, 0, 1, 3}, {0, 3, 1, 1, 3},  // a frame of two or three fields
    };
    for (const auto& k : cases)
        EXPECT_EQ(mpeg2::frame_centre_offsets(k.progressive_sequence, k.picture_structure, k.top_field_first,
                                              k.repeat_first_field),
                  k.offsets)
            << k.progressive_sequence << k.picture_structure << k.top_field_first << k.repeat_first_field;
}

}  // namespace
