// The header rules' arithmetic and the job settings, as given for each case.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "pulldown/headers.h"
#include "pulldown/job_record.h"
#include "pulldown/report.h"

namespace {

using namespace pulldown;

struct TimeCode {
    int32_t n;
    double rate;
    bool drop;
    bool pulldown_ratio;  // five displayed pictures for four coded ones
    uint32_t hours, minutes, seconds, pictures;
};

class TimeCodeValue : public ::testing::TestWithParam<TimeCode> {};

TEST_P(TimeCodeValue, CountsTheDisplayedPictures) {
    const TimeCode t = GetParam();
    const uint32_t expected = (t.drop ? 1u << 24 : 0) | t.hours << 19 | t.minutes << 13 | 1u << 12 | t.seconds << 6 |
                              t.pictures;
    EXPECT_EQ(time_code_value(t.n, t.rate, t.drop, t.pulldown_ratio), expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, TimeCodeValue,
                         ::testing::Values(TimeCode{0, 29.97, false, true, 0, 0, 0, 0},
                                           TimeCode{1, 29.97, false, true, 0, 0, 0, 0},
                                           TimeCode{12, 29.97, false, true, 0, 0, 0, 15},
                                           TimeCode{48, 29.97, false, true, 0, 0, 2, 0},
                                           TimeCode{1440, 29.97, false, true, 0, 1, 0, 0},
                                           TimeCode{1440, 29.97, true, true, 0, 1, 0, 0},
                                           // One displayed picture per coded one: no field is repeated.
                                           TimeCode{1440, 29.97, false, false, 0, 0, 48, 0},
                                           TimeCode{100, 25, false, false, 0, 0, 4, 0},
                                           TimeCode{1440, 25, false, false, 0, 0, 57, 15},
                                           TimeCode{3, 23.976, false, false, 0, 0, 0, 3},
                                           TimeCode{1440, 23.976, false, false, 0, 1, 0, 0},
                                           // The five-for-four count itself at the other bases.
                                           TimeCode{100, 25, false, true, 0, 0, 5, 0},
                                           TimeCode{1152, 23.976, false, true, 0, 1, 0, 0},
                                           // 24 hours of pictures at 25: the hours wrap to 0
                                           TimeCode{2160000, 25, false, false, 0, 0, 0, 0},
                                           TimeCode{2160000 - 5, 25, false, false, 23, 59, 59, 20},
                                           TimeCode{1728000 - 4, 25, false, true, 23, 59, 59, 20}));

TEST(TimeCodeValue, TheExampleValuesAsNumbers) {
    EXPECT_EQ(time_code_value(0, 29.97, false, true), 0x1000u);
    EXPECT_EQ(time_code_value(1440, 29.97, false, true), 0x3000u);
    EXPECT_EQ(time_code_value(1440, 29.97, true, true), 0x1003000u);
}

TEST(PulldownPhase, RunsOneToFourInDisplayOrder) {
    const int expected[] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1};
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(pulldown_phase(i), expected[i]) << i;
    EXPECT_EQ(pulldown_phase(10 + 0), 3);  // a group after 10 pictures starts at phase 3
    EXPECT_EQ(pulldown_phase(1023), 4);
    EXPECT_EQ(pulldown_phase(1024), 1);
}

TEST(FieldRules, PatternAndForcing) {
    Settings s;
    for (int phase = 1; phase <= 4; ++phase) {  // nothing set: every flag stays as the stream has it
        EXPECT_EQ(top_field_first_rule(s, phase), std::nullopt);
        EXPECT_EQ(repeat_first_field_rule(s, phase), std::nullopt);
        EXPECT_EQ(progressive_frame_rule(s, phase), std::nullopt);
    }
    s.apply_pulldown = true;
    const uint32_t tff[] = {1, 1, 0, 0}, rff[] = {0, 1, 0, 1};
    for (int phase = 1; phase <= 4; ++phase) {
        EXPECT_EQ(top_field_first_rule(s, phase), tff[phase - 1]);
        EXPECT_EQ(repeat_first_field_rule(s, phase), rff[phase - 1]);
        EXPECT_EQ(progressive_frame_rule(s, phase), rff[phase - 1]);
    }
    EXPECT_EQ(top_field_first_rule(s, 0), 0u);
    s.field_order = FieldOrder::top;
    EXPECT_EQ(top_field_first_rule(s, 3), 1u);
    s.field_order = FieldOrder::bottom;
    EXPECT_EQ(top_field_first_rule(s, 1), 0u);
    s.progressive_frame = Force::set;
    EXPECT_EQ(progressive_frame_rule(s, 1), 1u);
    s.progressive_frame = Force::clear;
    EXPECT_EQ(progressive_frame_rule(s, 2), 0u);
    s.apply_pulldown = false;
    s.remove_pulldown = true;
    EXPECT_EQ(repeat_first_field_rule(s, 2), 0u);
}

TEST(FrameRateCode, OnlyTheThreeExactRatesHaveACode) {
    EXPECT_EQ(frame_rate_code(23.976), 1u);
    EXPECT_EQ(frame_rate_code(25), 3u);
    EXPECT_EQ(frame_rate_code(29.97), 4u);
    for (double other : {0.0, 24.0, 30.0, 29.970000000000002, 23.975999999999999 - 1e-12, 50.0})
        EXPECT_EQ(frame_rate_code(other), 0u) << other;
    for (int code = 1; code <= 4; ++code) EXPECT_EQ(aspect_ratio_bits(code), static_cast<uint32_t>(code));
}

TEST(TextToDouble, ReadsTheLeadingNumberLikeTheCLibrary) {
    EXPECT_EQ(std::bit_cast<uint64_t>(text_to_double("29.97")), 0x403DF851EB851EB8u);
    EXPECT_EQ(std::bit_cast<uint64_t>(text_to_double("23.976")), 0x4037F9DB22D0E560u);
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
    apply_start_arguments(*job, 1, 0, 2);
    EXPECT_FALSE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 0);
    EXPECT_FALSE(job->settings.apply_pulldown);
    apply_start_arguments(*job, 2, 3, 1);
    EXPECT_TRUE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 3);
    EXPECT_TRUE(job->settings.apply_pulldown);
    apply_start_arguments(*job, 0, -1, 0);
    EXPECT_TRUE(job->settings.drop_frame);
    EXPECT_EQ(job->settings.aspect_code, 3);
    EXPECT_TRUE(job->settings.apply_pulldown);
    // Removing pull-down with an earlier apply: both flags stand, and the walk refuses the job.
    configure_job(*job, "", "", "", 1, 0, 0, 0, 0);
    apply_start_arguments(*job, 0, 0, 1);
    EXPECT_TRUE(job->settings.remove_pulldown && job->settings.apply_pulldown);
}

TEST(ConfigureJob, APathLongerThan255CharactersIsMarkedNotCut) {
    auto job = std::make_unique<PulldownJob>();
    const std::string fits(255, 'a'), too_long(256, 'b');
    configure_job(*job, fits.c_str(), "out", "25", 0, 0, 0, 0, 0);
    EXPECT_FALSE(job->settings.path_too_long);
    EXPECT_EQ(std::string(job->settings.input_path), fits);
    configure_job(*job, "in", too_long.c_str(), "25", 0, 0, 0, 0, 0);
    EXPECT_TRUE(job->settings.path_too_long);
    EXPECT_EQ(job->settings.output_path[0], '\0');
}

}  // namespace
