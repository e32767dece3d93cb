// What each argument of SETPULLDOWN and DOPULLDOWN does to the output, or leaves alone, as the
// tests' MPEG reader finds it.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_editor.h"
#include "worker_scenarios.h"

namespace {

using namespace host_editor;
using worker_scenarios::Fields;
using worker_scenarios::read_fields;

// Expected values for a whole stream: all(3, 1) is {1, 1, 1}. The cases take n from the input's
// list, so comparing the output with the result also fails when the output has more or fewer
// entries than the input.
std::vector<int> all(size_t n, int v) { return std::vector<int>(n, v); }

// One row of the table below. The name becomes both the test's name and part of the output file's
// name, so it has to be unique and made of letters, digits and underscores. The two functions are
// plain pointers, so the lambdas given for them can't capture anything.
struct ArgumentCase {
    const char* name;
    // Gets settings that are already filled in, and may replace the input stream as well as an
    // argument.
    void (*set)(Settings&);
    void (*check)(const Fields& in, const Fields& out);
};

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

// The order matters: the case changes the settings before the job runs, and the input is parsed
// from s.input only afterwards, so a case that switches to the film stream is compared with the
// film stream.
TEST_P(Arguments, ReachTheHeadersAsTheirRangesSay) {
    Editor editor;
    // The defaults suit the interlaced stream, whose own rate is 29.97. A case that swaps the
    // input keeps this target rate unless it changes it too.
    Settings s{streams::interlaced_2997(), out_path(std::string("args_") + GetParam().name + ".m2v"), "29.97"};
    s.timecode = 1;
    GetParam().set(s);
    expect_finished(editor.run(s), s.input);
    const Fields in = read_fields(streams::read_file(s.input));
    const Fields out = read_fields(streams::read_file(s.output));
    // Without entries the checks would prove nothing: all(0, 1) is empty and equals an empty
    // output list.
    ASSERT_FALSE(in.top_field_first.empty());
    ASSERT_FALSE(in.drop_frame.empty());
    GetParam().check(in, out);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, Arguments,
    ::testing::Values(
        ArgumentCase{"drop_1_leaves_the_flag", [](Settings& s) { s.drop = 1; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.drop_frame, all(in.drop_frame.size(), 0)); }},
        ArgumentCase{"drop_2_sets_it", [](Settings& s) { s.drop = 2; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.drop_frame, all(in.drop_frame.size(), 1)); }},
        ArgumentCase{"aspect_0_leaves_it", [](Settings& s) { s.aspect = 0; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, in.aspect); }},
        ArgumentCase{"aspect_minus_1_leaves_it", [](Settings& s) { s.aspect = -1; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, in.aspect); }},
        ArgumentCase{"aspect_3", [](Settings& s) { s.aspect = 3; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.aspect, all(in.aspect.size(), 3)); }},
        ArgumentCase{"pulldown_2_is_no_pulldown", [](Settings& s) { s.pulldown = 2; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.repeat_first_field, in.repeat_first_field);
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }},
        // On film: the 29.97 stream is at the target rate already and would keep its flags.
        ArgumentCase{"pulldown_1_repeats_every_other_picture",
                     [](Settings& s) {
                         // With the target still 29.97, film at 23.976 needs 5 frames for every 4
                         // pictures. Repeating one field in 2 of those 4 gives 8 + 2 = 10 fields,
                         // which is 5 frames.
                         s.pulldown = 1;
                         s.progressive_sequence = 2;
                         s.input = streams::film_23976();
                     },
                     [](const Fields& in, const Fields& out) {
                         const int n = static_cast<int>(in.repeat_first_field.size());
                         // Integer division: 24 or 25 pictures both ask for 12 repeats, so the odd
                         // picture left over has none.
                         EXPECT_EQ(std::count(out.repeat_first_field.begin(), out.repeat_first_field.end(), 1), n / 2);
                         // The count doesn't tell which pictures repeat. This ties each repeat to
                         // a picture marked progressive, and each unrepeated one to a picture that
                         // isn't.
                         EXPECT_EQ(out.repeat_first_field, out.progressive_frame);
                     }},
        ArgumentCase{"field_order_3_leaves_it", [](Settings& s) { s.field_order = 3; },
                     [](const Fields& in, const Fields& out) { EXPECT_EQ(out.top_field_first, in.top_field_first); }},
        ArgumentCase{"field_order_2_bottom_first", [](Settings& s) { s.field_order = 2; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.top_field_first, all(in.top_field_first.size(), 0));
                         // Changing the field order must not alter how the pictures are marked.
                         EXPECT_EQ(out.progressive_frame, in.progressive_frame);
                     }},
        ArgumentCase{"progressive_sequence_0_leaves_it", [](Settings& s) { s.progressive_sequence = 0; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_sequence, in.progressive_sequence);
                     }},
        ArgumentCase{"progressive_sequence_1_sets_it", [](Settings& s) { s.progressive_sequence = 1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_sequence, all(in.progressive_sequence.size(), 1));
                     }},
        ArgumentCase{"progressive_frame_minus_1_leaves_it", [](Settings& s) { s.progressive_frame = -1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_frame, in.progressive_frame);
                     }},
        ArgumentCase{"progressive_frame_1_sets_it",
                     [](Settings& s) {
                         // The film stream is used because the same argument leaves the interlaced
                         // stream's flags alone, as the next case shows.
                         s.progressive_frame = 1;
                         s.progressive_sequence = 2;
                         s.input = streams::film_23976();
                     },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_frame, all(in.progressive_frame.size(), 1));
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }},
        // Coded with frame_pred_frame_dct 0, the interlaced pictures may not be marked progressive.
        ArgumentCase{"progressive_frame_1_not_on_interlaced_coding", [](Settings& s) { s.progressive_frame = 1; },
                     [](const Fields& in, const Fields& out) {
                         EXPECT_EQ(out.progressive_frame, in.progressive_frame);
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }},
        ArgumentCase{"remove_1_clears_repeats", [](Settings& s) { s.remove = 1; },
                     [](const Fields& in, const Fields& out) {
                         // Pulldown stays 0 here, since a job given both remove and pulldown as 1
                         // is refused.
                         EXPECT_EQ(out.repeat_first_field, all(in.repeat_first_field.size(), 0));
                         // Clearing the repeats must not disturb the field order stored with each
                         // picture.
                         EXPECT_EQ(out.top_field_first, in.top_field_first);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
