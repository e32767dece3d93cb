/*
 * Turns picture, group and sequence header values that arrive in coding order into display order,
 * then into per-sequence ranges and a verdict on the pull-down cadence. DisplayOrder queues
 * numbered pictures in `ready`; SequenceRanges::add() and Cadence::add() each take such pictures
 * in that order, and both keep running clocks, so a skipped or reordered picture shifts what
 * follows. Headers must be passed before the pictures they govern. end() has to be called on
 * DisplayOrder and SequenceRanges, or the last anchor and the last range stay held. The small text
 * helpers turn codes, times and picture numbers into what is printed.
 */
#include "stream_flags.h"

#include <algorithm>
#include <cstdio>

#include "json.h"
#include "mpeg2/display.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/time_code.h"

namespace plughost {

uint32_t fields_displayed(const SequenceValues& s, const PictureValues& p) {
    return mpeg2::fields_displayed(s.mpeg2, s.progressive_sequence, p.picture_structure, p.top_field_first,
                                   p.repeat_first_field);
}

std::string time_code_text(uint32_t t) { return mpeg2::text(mpeg2::unpack(t)); }

// Code 0 lands on the leading '?', and the bound stops at 4 because index 5 is the literal's
// terminating null. Type 3 gives 'B'.
char picture_type_letter(uint32_t type) {
    static const char letters[] = "?IPBD";
    return type <= 4 ? letters[type] : '?';
}

const char* picture_structure_name(uint32_t s) {
    switch (s) {
        case 1: return "top_field";
        case 2: return "bottom_field";
        case 3: return "frame";
    }
    return "reserved";
}

std::string rate_text(uint32_t code) { return mpeg2::frame_rate(code).label; }

double rate_value(uint32_t code) { return mpeg2::frame_rate(code).value(); }

const char* aspect_text(uint32_t a, bool mpeg2) {
    static const char* const ratios[] = {"forbidden", "1:1", "4:3", "16:9", "2.21:1"};
    // In MPEG-1 the code is the shape of a pixel, height over width (ISO/IEC 11172-2).
    static const char* const shapes[] = {"forbidden",
                                         "pixel shape 1.0",
                                         "pixel shape 0.6735",
                                         "pixel shape 0.7031, 16:9 on 625 lines",
                                         "pixel shape 0.7615",
                                         "pixel shape 0.8055",
                                         "pixel shape 0.8437, 16:9 on 525 lines",
                                         "pixel shape 0.8935",
                                         "pixel shape 0.9157, 4:3 on 625 lines",
                                         "pixel shape 0.9815",
                                         "pixel shape 1.0255",
                                         "pixel shape 1.0695",
                                         "pixel shape 1.0950, 4:3 on 525 lines",
                                         "pixel shape 1.1575",
                                         "pixel shape 1.2015"};
    // Each bound equals the length of its table, 15 and 5, so it must change with the table. Code
    // 4 is "pixel shape 0.7615" in MPEG-1 but "2.21:1" in MPEG-2.
    if (!mpeg2) return a < 15 ? shapes[a] : "reserved";
    return a < 5 ? ratios[a] : "reserved";
}

// A copy with the job's rate and progressive_sequence in the plain members, so that
// fields_displayed() and rate_value() work out the written timing with the same code as the
// stream's own.
SequenceValues SequenceValues::written() const {
    SequenceValues w = *this;
    w.frame_rate_code = written_frame_rate_code;
    w.progressive_sequence = written_progressive_sequence;
    return w;
}

void DisplayOrder::sequence(const SequenceValues& s) {
    // Counted even when the header repeats the current values: SequenceRanges cuts a range on this
    // number, while `pending_sequence_` is set only for the first header or a changed one.
    ++sequences_;
    if (have_sequence_ && s == current_) return;
    current_ = s;
    have_sequence_ = true;
    pending_sequence_ = s;
}

// Waits for the next coded picture. A second group header before any picture replaces the first.
void DisplayOrder::group(const GroupValues& g) { pending_group_ = g; }

void DisplayOrder::picture(const PictureValues& p, const PictureValues& written) {
    DisplayedPicture d;
    d.values = p;
    d.written = written;
    // Uses the values of the latest sequence() call, so the header has to be given before its
    // pictures.
    d.fields = fields_displayed(current_, p);
    d.sequence = pending_sequence_;
    // The count is one ahead of the number, so the first header's pictures get 0. Pictures before
    // any header get 0 too, which avoids wrapping below zero.
    d.sequence_number = sequences_ ? sequences_ - 1 : 0;
    d.group = pending_group_;
    pending_sequence_.reset();
    pending_group_.reset();
    constexpr uint32_t frame = static_cast<uint32_t>(PictureStructure::frame), b_type = 3;
    if (held_ && !held_second_ && held_->values.picture_structure != frame && p.picture_structure != frame &&
        p.picture_structure != held_->values.picture_structure) {
        held_second_ = std::move(d);  // the second field of the held anchor
        return;
    }
    if (p.picture_coding_type == b_type) {
        // A group's time code belongs to its first picture in display order: a B picture coded after
        // the group's first anchor is shown before it.
        if (held_ && held_->group && !d.group) {
            d.group = held_->group;
            held_->group.reset();
        }
        // Sequence values move the same way, since SequenceRanges::add() takes them up from the
        // first picture shown; left on the anchor they would come into force after its B pictures.
        if (held_ && held_->sequence && !d.sequence) {
            d.sequence = held_->sequence;
            held_->sequence.reset();
        }
        show(std::move(d));
        return;
    }
    // A new anchor releases the one before it, because no later B picture can be shown ahead of
    // that one any more.
    flush_held();
    held_ = std::move(d);
}

void DisplayOrder::flush_held() {
    if (!held_) return;
    show(std::move(*held_));
    // Moving from an optional leaves it engaged, so without the reset the emptied picture would
    // count as held and be shown again.
    held_.reset();
    if (held_second_) show(std::move(*held_second_));
    held_second_.reset();
}

void DisplayOrder::end() { flush_held(); }

void DisplayOrder::show(DisplayedPicture p) {
    // Numbered on release, not on arrival, so the index follows display order. The two fields of
    // an anchor get an index each.
    p.index = next_index_++;
    ready.push_back(std::move(p));
}

// `n` must directly follow this range: its end is taken over as it stands, while first_picture,
// the start times and `sequence` stay this range's own. Time codes missing on one side are filled
// from the other.
void PictureRange::extend(const PictureRange& n) {
    pictures += n.pictures;
    end = n.end;
    written_end = n.written_end;
    if (!first_time_code) first_time_code = n.first_time_code;
    if (!written_first_time_code) written_first_time_code = n.written_first_time_code;
    if (n.last_time_code) last_time_code = n.last_time_code;
    if (n.written_last_time_code) written_last_time_code = n.written_last_time_code;
    repeats += n.repeats;
    written_repeats += n.written_repeats;
    interlaced += n.interlaced;
    field_pictures += n.field_pictures;
    shown_fields += n.shown_fields;
    not_frame_coded += n.not_frame_coded;
    // A maximum and not a sum, because the count of quiet pictures runs on across ranges: 10 quiet
    // pictures followed by a range of 5 more already gives that range 15.
    longest_quiet = std::max(longest_quiet, n.longest_quiet);
    interlaced_coded += n.interlaced_coded;
    top_field_first_changed += n.top_field_first_changed;
    repeat_first_field_changed += n.repeat_first_field_changed;
    progressive_frame_changed += n.progressive_frame_changed;
    rate_changed = rate_changed || n.rate_changed;
    progressive_sequence_changed = progressive_sequence_changed || n.progressive_sequence_changed;
    fields.insert(fields.end(), n.fields.begin(), n.fields.end());
}

std::optional<uint32_t> SequenceRanges::Clock::label(uint32_t frame_rate_code) const {
    if (!group_frames) return std::nullopt;
    // Two fields make a frame and an odd field is dropped: 5 fields after a group at frame 100
    // gives the label of frame 102.
    return mpeg2::pack(mpeg2::label_at(*group_frames + fields / 2, frame_rate_code, drop));
}

void SequenceRanges::add(const DisplayedPicture& d) {
    if (d.sequence) sequence_ = *d.sequence;
    // Compares header numbers and not values, so a repeated identical header starts a new range as
    // well.
    if (open_ && d.sequence_number != number_) close();
    const SequenceValues written = sequence_.written();
    if (!open_) {
        open_.emplace();
        open_->first_picture = d.index;
        // Taken from the running totals, so each range starts exactly where the one before it
        // ended.
        open_->start = seconds_;
        open_->written_start = written_seconds_;
        open_->sequence = sequence_;
        open_->rate_changed = sequence_.frame_rate_code != sequence_.written_frame_rate_code;
        open_->progressive_sequence_changed = sequence_.progressive_sequence != sequence_.written_progressive_sequence;
        number_ = d.sequence_number;
    }
    PictureRange& r = *open_;
    if (d.group) {
        // The field count goes back to 0 here, before the label is taken, so the group's first
        // picture carries the group's own time code.
        clock_ = {mpeg2::frames_before(mpeg2::unpack(d.group->time_code), sequence_.frame_rate_code),
                  mpeg2::unpack(d.group->time_code).drop_frame_flag, 0};
        const mpeg2::TimeCode w = mpeg2::unpack(d.group->written_time_code);
        written_clock_ = {mpeg2::frames_before(w, written.frame_rate_code), w.drop_frame_flag, 0};
    }
    // Labels are taken before this picture's fields are added, so they mark where it starts.
    // Pictures showing 3, 2, 3, 2 fields get the offsets 0, 1, 2 and 4 frames.
    r.last_time_code = clock_.label(sequence_.frame_rate_code);
    r.written_last_time_code = written_clock_.label(written.frame_rate_code);
    if (!r.first_time_code) r.first_time_code = r.last_time_code;
    if (!r.written_first_time_code) r.written_first_time_code = r.written_last_time_code;
    const uint32_t written_fields = fields_displayed(written, d.written);
    clock_.fields += d.fields;
    written_clock_.fields += written_fields;
    // Three fields at 29.97 frames a second last about 0.050 s. Without a positive rate the clock
    // stands still, which avoids dividing by zero.
    if (const double rate = rate_value(sequence_.frame_rate_code); rate > 0) seconds_ += d.fields / (2 * rate);
    if (const double rate = rate_value(written.frame_rate_code); rate > 0)
        written_seconds_ += written_fields / (2 * rate);
    r.end = seconds_;
    r.written_end = written_seconds_;
    ++r.pictures;
    const PictureValues &p = d.values, &w = d.written;
    r.repeats += p.repeat_first_field;
    r.written_repeats += w.repeat_first_field;
    r.top_field_first_changed += p.top_field_first != w.top_field_first;
    r.repeat_first_field_changed += p.repeat_first_field != w.repeat_first_field;
    r.progressive_frame_changed += p.progressive_frame != w.progressive_frame;
    r.shown_fields += d.fields;
    const bool frame = p.picture_structure == static_cast<uint32_t>(PictureStructure::frame);
    const bool frame_coded = frame && p.frame_pred_frame_dct;
    r.interlaced += !p.progressive_frame;
    r.not_frame_coded += !frame_coded;
    r.interlaced_coded += !frame_coded && !p.progressive_frame;
    // Not cleared when a new range opens, which lets a quiet stretch run over sequence headers.
    quiet_ = p.repeat_first_field ? 0 : quiet_ + 1;
    r.longest_quiet = std::max(r.longest_quiet, quiet_);
    // Field pictures leave before the push below, so `fields` can be shorter than `pictures`.
    if (!frame) {
        ++r.field_pictures;
        return;
    }
    r.fields.push_back(static_cast<uint8_t>(d.fields));
}

void SequenceRanges::close() {
    if (open_) ready.push_back(std::move(*open_));
    open_.reset();
}

void SequenceRanges::end() { close(); }

std::string time_code_range(const std::optional<uint32_t>& first, const std::optional<uint32_t>& last) {
    if (!first || !last) return "";
    return time_code_text(*first) + "-" + time_code_text(*last);
}

std::string seconds_range(double start, double end) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f s", start, end);
    return text;
}

// Needs at least one picture, as ranges from SequenceRanges have: 48 pictures from 0 give "0-47".
std::string picture_numbers(const PictureRange& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu-%llu", static_cast<unsigned long long>(r.first_picture),
                  static_cast<unsigned long long>(r.first_picture + r.pictures - 1));
    return text;
}

namespace {

// The rate shown when a cadence runs at an output rate: "23.976" for 5/2 at 29.97.
std::string source_rate(const mpeg2::Cadence& c, uint32_t to) {
    // Several source rates can share a cadence; the lowest matching code names it. An empty result
    // means that the cadence doesn't lead to `to`, which add() uses to stop following it.
    for (uint32_t from = 1; from <= 8; ++from)
        if (mpeg2::cadence_between(from, to, c.frame_repeats) == c) return rate_text(from);
    return "";
}


}  // namespace

Cadence::Cadence() {
    // 3:2 has to stay at index 0, where track() and add() expect it. Its members are set before
    // the loops because later insertions may reallocate `tracks_` and invalidate this reference.
    CadenceTrack& three_two = tracks_.emplace_back(mpeg2::three_two);
    three_two.name = "3:2";
    three_two.followed = true;
    // Every other cadence the editor writes between the standard rates, each once.
    for (bool frames : {false, true})
        for (uint32_t from = 1; from <= 8; ++from)
            for (uint32_t to = 1; to <= 8; ++to) {
                const std::optional<mpeg2::Cadence> c = mpeg2::cadence_between(from, to, frames);
                if (!c || std::any_of(tracks_.begin(), tracks_.end(),
                                      [&](const CadenceTrack& t) { return t.follower.cadence() == *c; }))
                    continue;
                tracks_.emplace_back(*c);
            }
}

const CadenceTrack& Cadence::track() const {
    const CadenceTrack* best = &tracks_[0];
    // Only a strictly lower count wins, so ties stay with the earlier track. Unnamed tracks were
    // never followed: once repeats appear they sit in one long break, and that count of 1 could
    // beat a real candidate.
    for (const CadenceTrack& t : tracks_)
        if (!t.name.empty() && t.break_count < best->break_count) best = &t;
    return *best;
}

uint64_t Cadence::film_pictures() const {
    const CadenceTrack& t = track();
    // The run still open hasn't been added to `film` yet, so it is counted here under the same
    // minimum length as in add().
    return film_ + t.film + (t.run >= film_run ? t.run_progressive : 0);
}

void Cadence::add(const DisplayedPicture& d, const SequenceValues& s) {
    const PictureValues& p = d.values;
    if (d.group) {
        const mpeg2::TimeCode t = mpeg2::unpack(d.group->time_code);
        group_frames_ = mpeg2::frames_before(t, s.frame_rate_code);
        group_drop_ = t.drop_frame_flag;
        fields_since_group_ = 0;
    }
    // Kept from before this picture, like `starts_at` below, so that a break is placed where the
    // picture starts.
    const uint64_t fields_before = fields_since_group_;
    fields_since_group_ += d.fields;
    const bool frame_picture = p.picture_structure == static_cast<uint32_t>(PictureStructure::frame);
    if (frame_picture && d.fields > 2) repeated_fields_ += d.fields - 2;
    // A progressive sequence and MPEG-1 show whole frames only: film throughout.
    const bool whole_frames = !s.mpeg2 || s.progressive_sequence;
    // The length of the run counts all its frames, but only the progressive ones become film: a
    // run of 6 with 5 progressive adds 5, a run of 3 adds nothing.
    const auto end_run = [](CadenceTrack& t) {
        if (t.run >= film_run) t.film += t.run_progressive;
        t.run = t.run_progressive = 0;
    };
    if (whole_frames) {
        // These pictures go straight into `film_`, so open runs are closed first and the pictures
        // are never counted in a run as well.
        for (CadenceTrack& t : tracks_) end_run(t);
        ++film_;
    }
    ++pictures_;
    fields_ += d.fields;
    const double starts_at = seconds_;
    double rate = rate_value(s.frame_rate_code);
    if (rate > 0) seconds_ += d.fields / (2 * rate);
    mpeg1_ = mpeg1_ || !s.mpeg2;
    progressive_sequence_pictures_ += s.mpeg2 && s.progressive_sequence;
    repeating_ += p.repeat_first_field;
    progressive_ += p.progressive_frame;
    top_first_ += p.top_field_first;
    if (!frame_picture) {
        ++field_pictures_;
        // The next frame then has no neighbour to be compared with: it passes the parity test and
        // restarts the followers.
        last_.reset();
        if (!whole_frames)
            for (CadenceTrack& t : tracks_) end_run(t);
        return;
    }
    // The cadences that lead to this sequence's rate are followed in it; 3:2 at any rate, as the
    // alternation of repeat_first_field it is.
    if (!followed_for_ || *followed_for_ != std::pair{s.frame_rate_code, s.progressive_sequence}) {
        followed_for_ = std::pair{s.frame_rate_code, s.progressive_sequence};
        for (size_t i = 1; i < tracks_.size(); ++i) {
            CadenceTrack& t = tracks_[i];
            const mpeg2::Cadence& c = t.follower.cadence();
            // Cadences of repeated frames are tried only in progressive sequences, and those of
            // repeated fields only in interlaced ones.
            const std::string from = c.frame_repeats == (s.progressive_sequence == 1)
                                         ? source_rate(c, s.frame_rate_code) : std::string();
            t.followed = !from.empty();
            if (t.followed && t.name.empty()) t.name = from + " -> " + rate_text(s.frame_rate_code);
        }
    }
    // Fields alternate in an interlaced sequence; a progressive one shows whole frames, and a change
    // from one kind to the other breaks the cadence.
    const bool parity = !last_ || (whole_frames ? last_whole_frames_
                                                : !last_whole_frames_ && p.top_field_first == (last_->top_field_first ^
                                                                                               last_->repeat_first_field));
    last_whole_frames_ = whole_frames;
    if (last_ && s.mpeg2) parity_breaks_ += !parity;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        CadenceTrack& t = tracks_[i];
        // Each cadence from frame to frame, at whatever phase its run began: 3:2 as the alternation of
        // repeat_first_field, the others by the fields (or frames) shown.
        if (!last_) t.follower.restart();
        // In a progressive sequence a repeated frame can show 4 fields, so field cadences get 2 or
        // 3 from the flag instead, and only frame-repeat cadences get the real count.
        const uint32_t shown = i == 0 || !t.follower.cadence().frame_repeats ? 2 + p.repeat_first_field : d.fields;
        const bool rhythm = t.followed && t.follower.add(shown);
        if (!last_ || !s.mpeg2) continue;
        // A run of pictures against the rule is one break, counted where it starts.
        const bool broken = !parity || (repeating_ > 0 && !rhythm);
        if (broken && !t.in_break) {
            ++t.break_count;
            // Five places at most are kept, which bounds the memory; `break_count` goes on.
            if (t.breaks.size() < 5) {
                t.breaks.push_back(d.index);
                CadenceBreak b{d.index, starts_at, std::nullopt};
                if (group_frames_)
                    b.time_code = mpeg2::pack(
                        mpeg2::label_at(*group_frames_ + fields_before / 2, s.frame_rate_code, group_drop_));
                t.break_places.push_back(b);
            }
        }
        t.in_break = broken;
        // The frame that breaks the cadence closes the old run and then opens the next one below
        // with a length of 1. While a break lasts, no run gets long enough to be film.
        if (broken && !whole_frames) end_run(t);
    }
    if (!whole_frames)
        for (CadenceTrack& t : tracks_) {
            ++t.run;
            t.run_progressive += p.progressive_frame;
        }
    last_ = p;
}

std::string Cadence::summary() const {
    const CadenceTrack& t = track();
    auto at = [&t](const std::string& what) {
        std::string text = what + (t.breaks.size() == 1 ? " picture" : " pictures");
        for (size_t i = 0; i < t.breaks.size(); ++i) text += (i ? ", " : " ") + std::to_string(t.breaks[i]);
        // Seven breaks list five pictures, then " (7 breaks in all)".
        if (t.break_count > t.breaks.size()) text += " (" + std::to_string(t.break_count) + " breaks in all)";
        return text;
    };
    if (pictures_ == 0) return "no pictures";
    if (mpeg1_) return "progressive (MPEG-1)";
    const bool frame_repeats = t.follower.cadence().frame_repeats;
    if (progressive_sequence_pictures_ == pictures_) {
        if (!repeating_) return "progressive";
        const std::string shown = "progressive sequence, " + std::to_string(repeating_) + " pictures shown more than once";
        return frame_repeats && t.break_count == 0 ? shown + ": frame repeats of " + t.name + " throughout" : shown;
    }
    if (repeating_ > 0) {
        // The pull-down rule is checked from picture to picture, so a repeat that keeps the parity but
        // breaks the cadence shows as a break too.
        const std::string name = (frame_repeats ? "frame repeats of " : "") + t.name + " soft pull-down";
        if (t.break_count == 0) return name + " throughout";
        return at(name + ", the cadence breaks at");
    }
    // From here on nothing repeats, so parity is the only source of breaks.
    if (progressive_ == pictures_ && parity_breaks_ == 0) return "progressive";
    if (progressive_ == 0 || progressive_ == pictures_) {
        const char* kind = progressive_ ? "progressive" : "interlaced";
        if (parity_breaks_ == 0)
            return std::string(kind) + (top_first_ ? ", top field first" : ", bottom field first");
        return at(std::string(kind) + ", the field order changes at");
    }
    return "mixed: " + std::to_string(progressive_) + " progressive and " + std::to_string(pictures_ - progressive_) +
           " interlaced pictures";
}

Json& json_display_flags(Json& j, const PictureValues& p) {
    return j.field("top_field_first", p.top_field_first)
        .field("repeat_first_field", p.repeat_first_field)
        .field("progressive_frame", p.progressive_frame);
}

}  // namespace plughost
