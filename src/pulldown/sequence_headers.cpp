// Sequence-level headers: the frame rate and aspect ratio of every sequence header, the
// progressive_sequence flag, and the time codes of the groups of pictures.
#include "pulldown/display_time.h"
#include "pulldown/headers.h"
#include "pulldown/sequence_plan.h"

#include "mpeg2/frame_rates.h"
#include "mpeg2/headers.h"
#include "mpeg2/time_code.h"

namespace pulldown {

// Returns 0 when nothing matches. Rows without a numerator are passed over, so a rate of 0, which
// text without a number gives, cannot match one.
uint32_t frame_rate_code(double rate) {
    // Exact comparisons: the values the texts "23.976", "24", ... read as.
    for (const mpeg2::FrameRate& r : mpeg2::frame_rates)
        if (r.num && r.nominal == rate) return r.code;
    return 0;
}

uint32_t aspect_ratio_bits(int32_t code) { return code >= 1 && code <= 4 ? static_cast<uint32_t>(code) : 0; }

namespace {

// Any other rate keeps each sequence's own code, as does a sequence a removal keeps.
mpeg2::Rewrite frame_rate_rewrite(const Settings& s, const StreamValues& v) {
    if (v.kept) return std::nullopt;
    if (const uint32_t code = frame_rate_code(s.frame_rate)) return code;
    return std::nullopt;
}

mpeg2::Rewrite aspect_ratio_rewrite(const Settings& s) {
    if (s.aspect_code > 0) return aspect_ratio_bits(s.aspect_code);
    return std::nullopt;
}

mpeg2::Rewrite forced_value(Force f) {
    if (f == Force::set) return 1;
    if (f == Force::clear) return 0;
    return std::nullopt;
}

// The display time of the pictures before the group, at the rate of its own sequence, counted on
// from the first label; a sequence whose code has no rate keeps its time codes. The first group
// regenerated fixes where the labels start: its own time code (stream), the label given, or zero.
mpeg2::Rewrite time_code_rewrite(const Settings& s, StreamValues& v, BitCursor& cursor) {
    const uint64_t field = field_ticks(v.frame_rate_code);
    if (!s.rewrite_timecode || field == 0) return std::nullopt;
    if (!v.time_code_start_read) {
        v.time_code_start_read = true;
        if (s.time_code_start != TimeCodeStart::zero) {
            const mpeg2::TimeCode first =
                s.time_code_start == TimeCodeStart::stream ? mpeg2::unpack(peek_bits(cursor, 25)) : s.start_label;
            v.time_code_origin = 2 * field * mpeg2::frames_before(first, v.frame_rate_code) - v.display_ticks;
            v.start_drop_frame = first.drop_frame_flag;
        }
    }
    const uint64_t frames = frames_in(v.time_code_origin + v.display_ticks, v.frame_rate_code);
    return mpeg2::pack(mpeg2::label_at(frames, v.frame_rate_code, s.drop_frame || v.start_drop_frame));
}

// The editor's rules for the sequence-level fields.
struct SequenceRules {
    PulldownJob& job;
    mpeg2::Rewrite aspect_ratio_information() const { return aspect_ratio_rewrite(job.settings); }
    mpeg2::Rewrite frame_rate_code() const {
        // The sequence's own code, before any rewrite: what its cadence starts from, and for the first
        // sequence what the job's time is counted in.
        StreamValues& v = job.values;
        v.stream_frame_rate_code = peek_bits(job.cursor, 4);
        if (!v.first_frame_rate_code) v.first_frame_rate_code = v.stream_frame_rate_code;
        return frame_rate_rewrite(job.settings, v);
    }
    mpeg2::Rewrite progressive_sequence() const {
        if (job.values.kept) return std::nullopt;
        return forced_value(job.settings.progressive_sequence);
    }
    mpeg2::Rewrite time_code() const {
        // The group counts once its start code is read; after a failure nothing more is counted.
        if (!failed(job.cursor)) {
            JobProgress& p = job.progress;
            p.gops_done.store(p.gops_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            job.values.gop_start_frames = p.frames_done.load(std::memory_order_relaxed);
        }
        // A kept sequence keeps its time codes; where the labels start is fixed all the same.
        const mpeg2::Rewrite label = time_code_rewrite(job.settings, job.values, job.cursor);
        return job.values.kept ? std::nullopt : label;
    }
};

}  // namespace

namespace {

// A sequence pulled down to a faster rate may pass what its level allows (table 8-12: the frame rate
// and the luminance samples a second; 1280x720 at 59.94 under High-1440): noted once, not changed.
void note_level(StreamValues& v, uint32_t target) {
    struct Level {
        uint32_t code;
        double frames_per_second, samples_per_second;
    };
    static constexpr Level levels[] = {{10, 30, 3041280}, {8, 30, 10368000}, {6, 60, 47001600}, {4, 60, 62668800}};
    if (v.notes.level_exceeded) return;
    const uint32_t level = v.profile_and_level_indication & 0x0F;
    const double rate = mpeg2::frame_rate(target).value();
    for (const Level& l : levels) {
        if (l.code != level) continue;
        const double samples = static_cast<double>(v.horizontal_size_value) * v.vertical_size_value * rate;
        if (rate <= l.frames_per_second + 0.01 && samples <= l.samples_per_second) return;
        v.notes.level_exceeded = v.profile_and_level_indication;
        v.notes.level_width = v.horizontal_size_value;
        v.notes.level_height = v.vertical_size_value;
        v.notes.level_frame_rate_code = target;
    }
}

// The cadence runs on at the display index, but its field parity follows the fields shown so far:
// after video the job kept it may start on the other field, and is then turned for its sequence.
// On film throughout the two agree and nothing turns.
void follow_field_parity(PulldownJob& job) {
    StreamValues& v = job.values;
    v.cadence_parity_flipped = false;
    if (v.cadence->frame_repeats || !v.next_field_top) return;
    const uint64_t first = static_cast<uint64_t>(job.progress.frames_done.load(std::memory_order_relaxed));
    const bool top = pulldown_picture(*v.cadence, job.settings.field_order, first).top_field_first == 1;
    v.cadence_parity_flipped = top != *v.next_field_top;
}

}  // namespace

void choose_cadence(PulldownJob& job) {
    const Settings& s = job.settings;
    StreamValues& v = job.values;
    if (!s.apply_pulldown) return;
    const bool first = !v.cadence_decided;
    v.cadence_decided = true;
    const uint32_t target = frame_rate_code(s.frame_rate);
    // A rate without a code keeps each sequence's own: the 3:2 cadence, as pull-down always was.
    if (!target) {
        v.cadence = mpeg2::three_two;
        return;
    }
    v.cadence = mpeg2::cadence_between(v.stream_frame_rate_code, target, v.progressive_sequence == 1);
    if (v.cadence) {
        note_level(v, target);
        follow_field_parity(job);
        return;
    }
    // A sequence at the target rate already (the video of a hybrid disc) keeps its flags, as does a
    // later one no cadence reaches; a stream that starts so cannot be pulled down at all.
    if (first && v.stream_frame_rate_code != target) {
        job.cursor.walk.failure = Error::no_cadence;
        return;
    }
    ++v.notes.sequences_kept;
}

namespace {

// A removal follows its plan from each sequence header on: film takes the job's rate and flags,
// video and a sequence mixing a cadence with video are kept, and counted for the job's notes.
void follow_plan(PulldownJob& job) {
    StreamValues& v = job.values;
    const PlannedSequence* p = job.plan ? job.plan->at(v.sequence_headers) : nullptr;
    ++v.sequence_headers;
    v.kept = false;
    if (!p || !job.settings.remove_pulldown || p->kind == mpeg2::SequenceKind::film) return;
    v.kept = true;
    JobNotes& n = v.notes;
    if (p->kind == mpeg2::SequenceKind::video) {
        ++n.video_kept;
        return;
    }
    if (n.mixed_kept++ == 0) {
        const PlannedSequence* next = job.plan->at(v.sequence_headers);
        n.mixed_first_picture = p->first_picture;
        n.mixed_pictures = p->shown.pictures;
        n.mixed_start_ticks = p->start_ticks;
        n.mixed_end_ticks = next ? next->start_ticks : job.plan->display_ticks;
    }
}

}  // namespace

void sequence_header(PulldownJob& job) {
    follow_plan(job);
    Syntax c = syntax(job);
    const mpeg2::SequenceHeader h = mpeg2::sequence_header(c, SequenceRules{job});
    job.values.vertical_size_value = h.vertical_size_value;
    job.values.horizontal_size_value = h.horizontal_size_value;
    job.values.frame_rate_code = h.frame_rate_code;
    tell(job, Header::sequence_header);
    advance_or_finish(job);
}

void sequence_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    const mpeg2::SequenceExtension e = mpeg2::sequence_extension(c, SequenceRules{job});
    job.values.progressive_sequence = e.progressive_sequence;
    job.values.profile_and_level_indication = e.profile_and_level_indication;
    if (!failed(job.cursor)) choose_cadence(job);
    tell(job, Header::sequence_extension);
    advance_or_finish(job);
}

void sequence_display_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    mpeg2::sequence_display_extension(c);
    tell(job, Header::sequence_display_extension);
    advance_or_finish(job);
}

void sequence_scalable_extension(PulldownJob& job) {
    Syntax c = syntax(job);
    job.values.scalable_extension_seen = true;
    job.values.scalable_mode = mpeg2::sequence_scalable_extension(c).scalable_mode;
    tell(job, Header::sequence_scalable_extension);
    advance_or_finish(job);
}

void group_of_pictures_header(PulldownJob& job) {
    Syntax c = syntax(job);
    mpeg2::group_of_pictures_header(c, SequenceRules{job});
    tell(job, Header::group_of_pictures_header);
    advance_or_finish(job);
}

}  // namespace pulldown
