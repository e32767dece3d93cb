// Many settings on every test stream, each output checked field by field against the rules: every
// rewritable bit as the rules give it, every other bit as it came, and the statistics. The settings
// come from a fixed sequence over every argument's range, out-of-range values included.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "es_reader.h"
#include "rules.h"
#include "support.h"

namespace e2e {
namespace {

// A small fixed generator, so every run tries the same settings.
class Sequence {
public:
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every platform.
    explicit Sequence(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // The list must not be empty, since its size is the divisor. A value listed twice is drawn
    // about twice as often.
    int32_t pick(std::initializer_list<int32_t> values) {
        state_ = state_ * 1664525u + 1013904223u;
        // The lowest bit of the state merely flips at each step, so the index comes from the upper
        // half. With seed 0 the first state is 1015568748, whose upper half is 15496; over twelve
        // values that gives index 4.
        return values.begin()[(state_ >> 16) % values.size()];
    }

private:
    uint32_t state_;
};

// Each pick advances the state, so adding, removing or moving one changes every setting drawn
// after it for the same number.
Settings settings_number(uint32_t i) {
    Sequence q(i);
    // "keep" is no number: each sequence keeps its own rate.
    static const char* const rates[] = {"23.976", "25", "29.97", "24", "30", "50", "59.94", "60", "keep"};
    Settings s;
    // Number 0 lands on index 4 of this list, which holds 1, so its rate is "25".
    s.frame_rate = rates[q.pick({0, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8})];
    s.remove_pulldown = q.pick({0, 0, 1, 2});
    s.field_order = q.pick({0, 1, 2, 3});
    s.timecodes = q.pick({0, 1, 2});
    s.progressive_sequence = q.pick({0, 1, 2, 3, -1});
    s.progressive_frame = q.pick({0, 1, 2, -1});
    s.drop_frame = q.pick({0, 1, 2, 3});
    s.aspect = q.pick({-1, 0, 1, 2, 3, 4});
    s.pulldown = q.pick({0, 1, 1, 2});
    return s;
}

// Used as the failure trace, so it has to show each setting drawn above, or a failing combination
// could not be repeated by hand.
std::string describe(const Settings& s) {
    std::ostringstream o;
    o << "SETPULLDOWN rate " << s.frame_rate << " remove " << s.remove_pulldown << " field " << s.field_order
      << " timecodes " << s.timecodes << " progressive_sequence " << s.progressive_sequence << " progressive_frame "
      << s.progressive_frame << "; DOPULLDOWN drop " << s.drop_frame << " aspect " << s.aspect << " pulldown "
      << s.pulldown;
    return o.str();
}

constexpr uint32_t settings_per_stream = 24;
const char* const streams[] = {"p23.m2v", "i29_tff.m2v", "i29_bff.m2v", "p25_169.m2v",
                               "p23_ext.m2v", "soft32.m2v", "long.m2v", "mpeg1.m1v"};

class ModelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ModelTest, EveryFieldFollowsTheRules) {
    std::string in = stream_path(GetParam());
    const Bytes before = read_file(in);
    const Stream s0 = read_stream(before);
    const bool end_code = before.size() >= 4 && Bytes(before.end() - 4, before.end()) == sequence_end_code;

    for (uint32_t i = 0; i < settings_per_stream; ++i) {
        const Settings s = settings_number(i * 31 + static_cast<uint32_t>(before.size() % 97));
        SCOPED_TRACE(describe(s));
        std::string out = temp_dir() + "/model.m2v";
        const bool existed = std::filesystem::exists(out);
        const Bytes earlier = existed ? read_file(out) : Bytes{};
        JobResult r = run_job(in, out, s);
        ASSERT_EQ(r.started, 1);
        ASSERT_FALSE(r.reports().empty());
        if (s.remove_pulldown == 1 && s.pulldown == 1) {
            // Refused before any write: the earlier job's output stays as it was.
            EXPECT_EQ(r.reports().back(), "You can't use pulldown and remove pulldown at the same time.");
            EXPECT_EQ(std::filesystem::exists(out), existed);
            if (existed) {
                EXPECT_TRUE(read_file(out) == earlier);
            }
            continue;
        }
        if (pulldown_refused(s, s0)) {
            // No cadence from the stream's rate to the one asked: refused, an earlier output kept.
            EXPECT_EQ(r.reports().back(), "Pulldown cannot reach this frame rate from the stream's own.");
            if (existed) {
                EXPECT_TRUE(read_file(out) == earlier);
            }
            continue;
        }
        const Bytes after = read_file(out);
        ASSERT_EQ(r.reports().back().rfind("Process finished after  ", 0), 0u) << r.reports().back();
        ASSERT_EQ(after.size(), before.size());

        const std::vector<uint8_t> mask = rewritable_bits(before, s.aspect > 0);
        for (size_t b = 0; b < before.size(); ++b)
            ASSERT_EQ((before[b] ^ after[b]) & ~mask[b], 0) << "a bit outside the rewritten fields changed at " << b;

        const Stream s1 = read_stream(after);
        const bool kept = removal_keeps(s, s0);
        ASSERT_EQ(s1.sequence_headers.size(), s0.sequence_headers.size());
        for (size_t h = 0; h < s0.sequence_headers.size(); ++h) {
            EXPECT_EQ(s1.sequence_headers[h].frame_rate_code,
                      expected_frame_rate_code(s, s0, s0.sequence_headers[h].frame_rate_code))
                << "sequence header " << h;
            EXPECT_EQ(s1.sequence_headers[h].aspect_ratio_information,
                      s.aspect > 0 ? static_cast<unsigned>(s.aspect) : s0.sequence_headers[h].aspect_ratio_information)
                << "sequence header " << h;
        }
        ASSERT_EQ(s1.progressive_sequence.size(), s0.progressive_sequence.size());
        for (size_t e = 0; e < s0.progressive_sequence.size(); ++e)
            EXPECT_EQ(s1.progressive_sequence[e],
                      kept ? s0.progressive_sequence[e] : expected_progressive_sequence(s, s0.progressive_sequence[e]))
                << "sequence extension " << e;
        ASSERT_EQ(s1.gops.size(), s0.gops.size());
        const std::vector<uint32_t> time_codes = expected_time_codes(s1, s.drop_frame >= 2, s0);
        for (size_t g = 0; g < s0.gops.size(); ++g) {
            uint32_t expected = s.timecodes == 1 && !kept ? time_codes[g] : s0.gops[g].time_code;
            EXPECT_EQ(time_code_text(s1.gops[g].time_code), time_code_text(expected)) << "group " << g;
        }
        ASSERT_EQ(s1.pictures.size(), s0.pictures.size());
        for (size_t p = 0; p < s0.pictures.size(); ++p)
            ASSERT_EQ(flags_of(s1.pictures[p]),
                      kept ? flags_of(s0.pictures[p])
                           : expected_flags(s, s0.pictures[p], expected_progressive_sequence(s, s0.pictures[p].progressive_sequence)))
                << "picture " << p;

        // The statistics: pictures (coding extensions, and MPEG-1 picture headers), groups, and bits
        // over the display time of the output's pictures, as their flags show them at their rates.
        const size_t pictures = s0.pictures.size() + s0.mpeg1_pictures;
        EXPECT_EQ(r.frames, std::to_string(pictures) + ".000000");
        EXPECT_EQ(r.gops, std::to_string(s0.gops.size()));
        EXPECT_EQ(r.fsize, std::to_string(before.size()));
        long double bits = 8.0L * static_cast<long double>(end_code ? before.size() - 1 : before.size());
        double average = pictures && s1.seconds > 0 ? static_cast<double>(bits / s1.seconds) : 0.0;
        EXPECT_NEAR(std::stod(r.average), average, std::max(1e-6, average * 1e-12)) << r.average;
    }
}

// Test names may not contain a dot, so the extension is cut off; the stems in the list must
// therefore stay distinct.
INSTANTIATE_TEST_SUITE_P(EndToEnd, ModelTest, ::testing::ValuesIn(streams), [](const auto& info) {
    std::string name = info.param;
    return name.substr(0, name.find('.'));
});

}  // namespace
}  // namespace e2e
