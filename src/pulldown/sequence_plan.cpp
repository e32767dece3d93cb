/*
 * Builds a per-sequence plan from one read-only pass over a stream. plan_sequences runs a private
 * job over the input, and that job's handlers report each header to a PlanBuilder, which opens an
 * entry per sequence header and adds later pictures to the newest one. Pictures are totalled as
 * they arrive, while the runs without a repeat are measured a group at a time. finish() closes the
 * last group and has the kinds set, so it must come before the plan is taken; planned_film relies
 * on those kinds.
 */
#include "pulldown/sequence_plan.h"

#include <algorithm>

#include "mpeg2/display.h"
#include "platform/file.h"
#include "pulldown/display_time.h"
#include "pulldown/walker.h"

namespace pulldown {
namespace {

struct ShownPicture {
    uint32_t temporal_reference = 0;
    bool repeats = false;
};

// Gathers, per sequence header, what its pictures show, from the headers the handlers read (the
// stream's values; the look at the stream rewrites nothing). A group's pictures are put in display
// order when the group ends.
class PlanBuilder : public HeaderObserver {
public:
    void header(Header which, const mpeg2::FieldLog& f) override {
        switch (which) {
            case Header::sequence_header: {
                // Must come before the new entry is pushed: end_group() writes to the last entry,
                // and the waiting pictures belong to the previous sequence.
                end_group();
                PlannedSequence s;
                s.shown.frame_rate_code = f.stream("frame_rate_code");
                s.first_picture = plan.pictures;
                s.start_ticks = plan.display_ticks;
                plan.sequences.push_back(s);
                quiet_ = 0;
                return;
            }
            case Header::sequence_extension:
                if (plan.sequences.empty()) return;
                // From here on picture_header leaves the counting to picture_coding_extension;
                // otherwise each MPEG-2 picture would be counted twice.
                plan.sequences.back().shown.mpeg2 = true;
                plan.sequences.back().shown.progressive_sequence = f.stream("progressive_sequence") == 1;
                return;
            // Temporal references start again with each group, so pictures of two groups must not
            // be sorted together.
            case Header::group_of_pictures_header: end_group(); return;
            case Header::picture_header:
                // Kept in a member because an MPEG-2 picture is only recorded later, at its coding
                // extension.
                temporal_reference_ = f.stream("temporal_reference");
                // An MPEG-1 picture: a frame shown once, with no flags to plan.
                if (!plan.sequences.empty() && !plan.sequences.back().shown.mpeg2) picture(2, false, false, false, false);
                return;
            case Header::picture_coding_extension: {
                if (plan.sequences.empty()) return;
                const bool progressive = plan.sequences.back().shown.progressive_sequence;
                const uint32_t structure = f.stream("picture_structure");
                const uint32_t rff = f.stream("repeat_first_field");
                const bool frame_coded = structure == mpeg2::frame_picture && f.stream("frame_pred_frame_dct") == 1;
                const uint32_t fields =
                    mpeg2::fields_displayed(true, progressive, structure, f.stream("top_field_first"), rff);
                const bool interlaced = f.stream("progressive_frame") == 0;
                picture(fields, rff == 1, !frame_coded, interlaced, !frame_coded && interlaced);
                return;
            }
            default: return;
        }
    }

    // The plan, once the stream has been read to its end.
    void finish(uint32_t film) {
        end_group();
        classify(plan, film);
    }

    SequencePlan plan;

private:
    void picture(uint32_t fields, bool repeats, bool not_frame_coded, bool interlaced, bool interlaced_coded) {
        if (plan.sequences.empty()) return;
        PlannedSequence& s = plan.sequences.back();
        ++s.shown.pictures;
        s.shown.repeats += repeats;
        s.shown.fields += fields;
        s.interlaced += interlaced;
        s.not_frame_coded += not_frame_coded;
        s.shown.interlaced_coded += interlaced_coded;
        ++plan.pictures;
        // Ticks are added at the sequence's own rate, so start times stay comparable when the rate
        // changes between sequences.
        plan.display_ticks += fields * field_ticks(s.shown.frame_rate_code);
        group_.push_back({temporal_reference_, repeats});
    }

    // The group's pictures in display order: the run without a repeat goes on from there.
    void end_group() {
        if (group_.empty() || plan.sequences.empty()) return;
        // Stable, so that pictures sharing a temporal reference, such as the two fields of a
        // frame, stay in coding order.
        std::stable_sort(group_.begin(), group_.end(), [](const ShownPicture& a, const ShownPicture& b) {
            return a.temporal_reference < b.temporal_reference;
        });
        PlannedSequence& s = plan.sequences.back();
        for (const ShownPicture& p : group_) {
            // The run carries over from group to group and restarts only at a repeat or a sequence
            // header. Example: coded references 2, 0, 1 with the repeat on 1 give 1, 0, 1 in
            // display order, so the longest is 1; coding order would give 2.
            quiet_ = p.repeats ? 0 : quiet_ + 1;
            s.shown.longest_quiet = std::max(s.shown.longest_quiet, quiet_);
        }
        group_.clear();
    }

    std::vector<ShownPicture> group_;
    uint32_t temporal_reference_ = 0;
    uint64_t quiet_ = 0;
};

void no_variable(const char*, const char*) {}
void no_item(const char*, const char*) {}
const HostOutput no_host = {&no_variable, &no_item};

}  // namespace

void classify(SequencePlan& plan, uint32_t film) {
    std::vector<mpeg2::SequenceShown> shown;
    for (const PlannedSequence& s : plan.sequences) shown.push_back(s.shown);
    const std::vector<mpeg2::SequenceKind> kinds = mpeg2::sequence_kinds(shown, film);
    // Kinds are matched to sequences by position. The measurements in `shown` stay untouched,
    // which is why this can run again with another film rate.
    for (size_t i = 0; i < kinds.size(); ++i) plan.sequences[i].kind = kinds[i];
}

std::optional<PlannedFilm> planned_film(const SequencePlan& plan) {
    // Pictures and fields of the sequences that repeat, by rate code and progressive_sequence.
    struct Tally {
        uint64_t pictures = 0, fields = 0;
        bool progressive_frames = true;
    };
    Tally by[16][2];
    const PlannedSequence* most = nullptr;
    for (const PlannedSequence& s : plan.sequences) {
        if (!s.shown.repeats || s.kind == mpeg2::SequenceKind::mixed) continue;
        // The mask keeps the index inside the 16 rows whatever the code is.
        Tally& t = by[s.shown.frame_rate_code & 15][s.shown.progressive_sequence];
        t.pictures += s.shown.pictures;
        t.fields += s.shown.fields;
        // One interlaced or not frame-coded picture clears this for the whole tally, not just for
        // its sequence.
        t.progressive_frames = t.progressive_frames && !s.interlaced && !s.not_frame_coded;
        // `most` stands for a tally, not for the longest sequence. With 300 pictures at one rate,
        // then 200 and 200 at another, it moves at the third sequence, as 400 > 300. A tie keeps
        // the earlier one.
        if (!most || t.pictures > by[most->shown.frame_rate_code & 15][most->shown.progressive_sequence].pictures) most = &s;
    }
    if (!most) return std::nullopt;
    const Tally& t = by[most->shown.frame_rate_code & 15][most->shown.progressive_sequence];
    const std::optional<uint32_t> rate =
        mpeg2::film_rate_shown(most->shown.frame_rate_code, most->shown.progressive_sequence, t.pictures, t.fields);
    if (!rate) return std::nullopt;
    return PlannedFilm{*rate, t.progressive_frames};
}

bool plans_sequences(const Settings& s) {
    return s.remove_pulldown && !s.apply_pulldown && platform::is_regular_file(s.input_path);
}

PlanEnd plan_sequences(const Settings& settings, uint32_t film, const WalkState* follows, SequencePlan& plan) {
    // A separate job, so the read moves no cursor and changes no settings of the caller's.
    auto reader = std::make_unique<PulldownJob>();
    reader->settings.container = settings.container;
    reader->settings.container_video = settings.container_video;
    reader->settings.from_first_sequence = settings.from_first_sequence;
    reader->host = &no_host;
    reader->cursor.walk.follows = follows;
    PlanBuilder builder;
    reader->observer = &builder;
    const WalkEnd end = look_at_stream(*reader, settings.input_path);
    // On either early return the caller's plan is left as it was.
    if (end == WalkEnd::cancelled) return PlanEnd::cancelled;
    if (end != WalkEnd::finished) return PlanEnd::not_read;
    builder.finish(film);
    plan = std::move(builder.plan);
    return PlanEnd::made;
}

}  // namespace pulldown
