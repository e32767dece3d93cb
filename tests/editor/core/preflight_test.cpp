// The pre-flight checks of the core: the first headers of real streams, and the reasons a job is
// refused, as values.
#include <gtest/gtest.h>

#include <vector>

#include "pulldown/preflight.h"
#include "streams.h"

namespace {

using namespace pulldown;

TEST(FirstHeaders, ReadsTheFirstSequenceAndCountsThePicturesFlags) {
    const struct {
        std::string path;
        bool mpeg2;
        uint32_t frame_rate_code, horizontal_size_value;
        bool progressive_sequence, interlaced;
    } cases[] = {
        // As the streams are made: 24000/1001 progressive (ffmpeg sets progressive_sequence for it),
        // 30000/1001 interlaced, MPEG-1 at 25.
        {streams::film_23976(), true, 1, 720, true, false},
        {streams::interlaced_2997(), true, 4, 720, false, true},
        {streams::mpeg1_25(), false, 3, 0, false, false},
    };
    for (const auto& k : cases) {
        const FirstHeaders h = read_first_headers(k.path.c_str());
        EXPECT_TRUE(h.sequence) << k.path;
        EXPECT_EQ(h.content, Content::video_sequence) << k.path;
        EXPECT_EQ(h.mpeg2, k.mpeg2) << k.path;
        EXPECT_EQ(h.frame_rate_code, k.frame_rate_code) << k.path;
        // 0 in the table means that the width is not checked, as for the MPEG-1 stream.
        if (k.horizontal_size_value) {
            EXPECT_EQ(h.horizontal_size_value, k.horizontal_size_value) << k.path;
        }
        EXPECT_EQ(h.progressive_sequence, k.progressive_sequence) << k.path;
        EXPECT_EQ(h.pictures > 0, k.mpeg2) << k.path;  // MPEG-1 pictures have no flags to count
        // The table holds a yes or no, as the number of pictures looked at is not fixed here; one
        // interlaced picture is enough for yes.
        EXPECT_EQ(h.interlaced_pictures > 0, k.interlaced) << k.path;
        EXPECT_EQ(h.repeating_pictures, 0) << k.path;
    }
}

TEST(FirstHeaders, SaysWhatAFileIsThatIsNoVideoStream) {
    // The first bytes decide. 00 00 01 BA starts a pack of a program stream; 00 00 01 B8 starts a
    // group of pictures, which is video, but without the sequence header that must come before it.
    const struct {
        std::vector<uint8_t> bytes;
        Content content;
    } cases[] = {
        {{}, Content::empty},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, Content::wav},
        {{'h', 'e', 'l', 'l', 'o', '\n'}, Content::text},
        {{0, 0, 1, 0xBA, 0x44}, Content::program_stream},
        {{0, 0, 1, 0xB8, 0x44}, Content::video_not_at_sequence},
    };
    // Gives each case a file of its own and names the failing case, counted from 1.
    int serial = 0;
    for (const auto& k : cases) {
        const std::string path = streams::temp_dir() + "/content" + std::to_string(++serial);
        streams::write_file(path, k.bytes);
        const FirstHeaders h = read_first_headers(path.c_str());
        EXPECT_FALSE(h.sequence) << serial;
        EXPECT_EQ(h.content, k.content) << serial;
    }
    // A file that cannot be opened is told apart from an empty one, and both come back as values
    // in the result.
    EXPECT_EQ(read_first_headers((streams::temp_dir() + "/none").c_str()).content, Content::unread);
}

// Keeps the order and the number of the reasons, so the comparisons below also fail on an extra
// reason or on two that changed places.
std::vector<ReasonCode> codes(const std::vector<Reason>& reasons) {
    std::vector<ReasonCode> out;
    for (const Reason& r : reasons) out.push_back(r.code);
    return out;
}

TEST(Preflight, TheReasonsToRefuseAJob) {
    // The base of most streams below: 23.976 fps, 12 pictures, none interlaced or repeating. The
    // others change what their case needs, so a change here reaches them too.
    FirstHeaders film;
    film.sequence = film.mpeg2 = true;
    film.content = Content::video_sequence;
    film.frame_rate_code = 1;
    film.pictures = 12;
    FirstHeaders interlaced = film;
    interlaced.frame_rate_code = 4;
    interlaced.interlaced_pictures = 12;
    FirstHeaders telecined = interlaced;
    // The 12 interlaced pictures and the 29.97 rate are kept, yet repeats_fields is expected
    // alone: it takes the place of the other two reasons.
    telecined.repeating_pictures = 6;
    FirstHeaders mpeg1 = film;
    mpeg1.mpeg2 = false;
    FirstHeaders wav;
    wav.content = Content::wav;
    FirstHeaders progressive = film;
    progressive.progressive_sequence = true;

    const JobRequest pulldown{true, false, false, Force::clear, "29.97"};
    JobRequest both = pulldown;
    both.remove_pulldown = true;
    JobRequest to_25 = pulldown;
    // A frame is shown for two fields, or three with a repeat, so the new rate may be up to 1.5
    // times the old: 23.976 to 25 needs about 2.09 fields a frame and passes.
    to_25.frame_rate = "25";
    JobRequest to_23 = pulldown;
    to_23.frame_rate = "23.976";
    JobRequest preset = pulldown;
    // The same 29.97 target, marked as coming from a preset: a stream of another rate than film is
    // then refused as not_film_rate, even 25 fps, which the plain request accepts.
    preset.rate_from_preset = true;
    FirstHeaders pal = film;
    pal.frame_rate_code = 3;
    JobRequest to_59 = pulldown;
    to_59.frame_rate = "59.94";
    // 59.94 is 2.5 times 23.976, which whole frames shown two or three times can give, but only in
    // a progressive sequence, so the stream's flag has to be kept.
    to_59.progressive_sequence = Force::keep;
    JobRequest keeps_flag = pulldown;
    keeps_flag.progressive_sequence = Force::keep;
    const JobRequest timecodes{false, false, true, Force::keep, "25"};
    using R = ReasonCode;
    // Null headers stand for a stream not read, leaving just the reasons that lie in the job
    // itself. With both pulldown flags set that contradiction is reported alone, although the WAV
    // file would be refused as well.
    const struct {
        JobRequest job;
        const FirstHeaders* headers;
        std::vector<R> reasons;
    } cases[] = {
        {pulldown, &film, {}},
        {pulldown, nullptr, {}},
        {both, &wav, {R::both_pulldown}},
        {pulldown, &wav, {R::no_video_sequence}},
        {pulldown, &mpeg1, {R::mpeg1_pulldown}},
        {timecodes, &mpeg1, {}},  // MPEG-1 pictures are counted for time codes
        {timecodes, &film, {}},
        {pulldown, &interlaced, {R::target_rate, R::interlaced}},  // 29.97 already
        {preset, &interlaced, {R::not_film_rate, R::interlaced}},
        {pulldown, &telecined, {R::repeats_fields}},
        {to_25, &film, {}},
        {pulldown, &pal, {}},  // 25 -> 29.97
        {preset, &pal, {R::not_film_rate}},  // the main job is 3:2 only
        {to_23, &pal, {R::target_rate}},     // slower: no cadence
        {to_59, &progressive, {}},           // frames repeat in the progressive sequence
        {to_59, &film, {R::target_rate}},    // five fields a frame: more than a field repeat gives
        {keeps_flag, &progressive, {R::progressive_sequence}},
        {keeps_flag, &film, {}},
    };
    // The flags each picture will have, as the job writes them.
    FirstHeaders fields = film;
    // Structures 1 and 2 are a top and a bottom field, each coded as its own picture; the pulldown
    // job refuses them.
    fields.picture_flags = {{.picture_structure = 1}, {.picture_structure = 2}};
    FirstHeaders top_first = progressive;
    // In a progressive sequence top_field_first is part of the frame's repeat count and may not be
    // set without repeat_first_field. One such picture out of two is enough to refuse a removal of
    // the repeats.
    top_first.picture_flags = {{.top_field_first = 1, .progressive_frame = 1}, {.progressive_frame = 1}};
    JobRequest top = timecodes;
    top.field_order = FieldOrder::top;
    JobRequest interlaced_repeats = pulldown;
    // MPEG-2 allows repeat_first_field only in progressive frames, so this job contradicts itself
    // and is refused even with null headers.
    interlaced_repeats.progressive_frame = Force::clear;
    JobRequest clear_frames = timecodes;
    // A progressive sequence may hold only progressive frames, so this is refused there and
    // accepted for the film, whose sequence flag is not set.
    clear_frames.progressive_frame = Force::clear;
    JobRequest set_frames = timecodes;
    set_frames.progressive_frame = Force::set;
    FirstHeaders frame_dct = film;
    // A progressive frame must be a frame picture with frame_pred_frame_dct set. The first picture
    // breaks the second rule, the field pictures above the first, and both give the same reason.
    frame_dct.picture_flags = {{.progressive_frame = 0, .frame_pred_frame_dct = 0}, {.progressive_frame = 1}};
    JobRequest removal = timecodes;
    removal.remove_pulldown = true;
    JobRequest removal_set = removal;
    removal_set.progressive_sequence = Force::set;
    const struct {
        JobRequest job;
        const FirstHeaders* headers;
        std::vector<R> reasons;
    } flag_cases[] = {
        {pulldown, &fields, {R::field_pictures}},
        {top, &progressive, {R::top_first_progressive}},
        {top, nullptr, {}},
        {top, &film, {}},
        {removal, &top_first, {R::top_first_progressive}},
        {removal_set, &top_first, {R::top_first_progressive}},
        {removal_set, &film, {}},
        {interlaced_repeats, &film, {R::repeat_interlaced}},
        {interlaced_repeats, nullptr, {R::repeat_interlaced}},
        {clear_frames, &progressive, {R::interlaced_in_progressive_sequence}},
        {clear_frames, &film, {}},
        {set_frames, &frame_dct, {R::progressive_not_frame_coded}},
        {set_frames, &fields, {R::progressive_not_frame_coded}},
        {set_frames, &film, {}},
    };
    for (size_t i = 0; i < std::size(flag_cases); ++i)
        EXPECT_EQ(codes(preflight(flag_cases[i].job, flag_cases[i].headers)), flag_cases[i].reasons) << "flags " << i;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(codes(preflight(cases[i].job, cases[i].headers)), cases[i].reasons) << i;

    // The values that explain them.
    const std::vector<Reason> r = preflight(pulldown, &interlaced);
    EXPECT_EQ(r[0].frame_rate_code, 4u);
    EXPECT_EQ(r[1].count, 12);
    EXPECT_EQ(r[1].pictures, 12);
    EXPECT_EQ(preflight(pulldown, &wav)[0].content, Content::wav);
    JobRequest forced = pulldown;
    forced.progressive_sequence = Force::set;
    // The film's own header does not set the flag; the job does, and forced tells the two apart.
    EXPECT_TRUE(preflight(forced, &film)[0].forced);
    // The rates a 25 fps stream may go to instead.
    const std::vector<uint32_t> from_pal = {4, 5}, from_pal_progressive = {4, 5, 6, 7, 8};
    EXPECT_EQ(preflight(preset, &pal)[0].rates, from_pal);
    // Frame rate code 3 is 25 fps. Repeating fields reaches 29.97 and 30; repeating whole frames,
    // up to three times, also reaches 50, 59.94 and 60. Slower rates and the stream's own are left
    // out.
    EXPECT_EQ(pulldown_rates(3, true), from_pal_progressive);
    EXPECT_EQ(pulldown_rates(1, false), (std::vector<uint32_t>{2, 3, 4, 5}));
}

}  // namespace
