#include "stream_flags.h"

#include <algorithm>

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
    if (!mpeg2) return a < 15 ? shapes[a] : "reserved";
    return a < 5 ? ratios[a] : "reserved";
}

void DisplayOrder::sequence(const SequenceValues& s) {
    if (have_sequence_ && s == current_) return;
    current_ = s;
    have_sequence_ = true;
    pending_sequence_ = s;
}

void DisplayOrder::group(const GroupValues& g) { pending_group_ = g; }

void DisplayOrder::picture(const PictureValues& p, const PictureValues& written) {
    DisplayedPicture d;
    d.values = p;
    d.written = written;
    d.fields = fields_displayed(current_, p);
    d.sequence = pending_sequence_;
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
        if (held_ && held_->sequence && !d.sequence) {
            d.sequence = held_->sequence;
            held_->sequence.reset();
        }
        show(std::move(d));
        return;
    }
    flush_held();
    held_ = std::move(d);
}

void DisplayOrder::flush_held() {
    if (!held_) return;
    show(std::move(*held_));
    held_.reset();
    if (held_second_) show(std::move(*held_second_));
    held_second_.reset();
}

void DisplayOrder::end() { flush_held(); }

void DisplayOrder::show(DisplayedPicture p) {
    p.index = next_index_++;
    ready.push_back(std::move(p));
}

void Cadence::add(const DisplayedPicture& d, const SequenceValues& s) {
    const PictureValues& p = d.values;
    if (d.group) {
        const mpeg2::TimeCode t = mpeg2::unpack(d.group->time_code);
        group_frames_ = mpeg2::frames_before(t, s.frame_rate_code);
        group_drop_ = t.drop_frame_flag;
        fields_since_group_ = 0;
    }
    const uint64_t fields_before = fields_since_group_;
    fields_since_group_ += d.fields;
    const bool frame_picture = p.picture_structure == static_cast<uint32_t>(PictureStructure::frame);
    if (frame_picture && d.fields > 2) repeated_fields_ += d.fields - 2;
    // A progressive sequence and MPEG-1 show whole frames only: film throughout.
    const bool whole_frames = !s.mpeg2 || s.progressive_sequence;
    auto end_run = [this] {
        if (run_ >= film_run) film_ += run_progressive_;
        run_ = run_progressive_ = 0;
    };
    if (whole_frames) {
        end_run();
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
        last_.reset();
        if (!whole_frames) end_run();
        return;
    }
    // The 3:2 cadence from frame to frame, at whatever phase the run began.
    if (!last_) three_two_.restart();
    const bool rhythm = three_two_.add(2 + p.repeat_first_field);
    if (last_ && s.mpeg2) {
        bool parity = p.top_field_first == (last_->top_field_first ^ last_->repeat_first_field);
        parity_breaks_ += !parity;
        rhythm_breaks_ += !rhythm;
        // A run of pictures against the rule is one break, counted where it starts.
        bool broken = !parity || (repeating_ > 0 && !rhythm);
        if (broken && !in_break_) {
            ++break_count_;
            if (breaks_.size() < 5) {
                breaks_.push_back(d.index);
                CadenceBreak b{d.index, starts_at, std::nullopt};
                if (group_frames_)
                    b.time_code = mpeg2::pack(
                        mpeg2::label_at(*group_frames_ + fields_before / 2, s.frame_rate_code, group_drop_));
                break_places_.push_back(b);
            }
        }
        in_break_ = broken;
        if (broken && !whole_frames) end_run();
    }
    if (!whole_frames) {
        ++run_;
        run_progressive_ += p.progressive_frame;
    }
    last_ = p;
}

std::string Cadence::summary() const {
    auto at = [this](const char* what) {
        std::string text = std::string(what) + (breaks_.size() == 1 ? " picture" : " pictures");
        for (size_t i = 0; i < breaks_.size(); ++i) text += (i ? ", " : " ") + std::to_string(breaks_[i]);
        if (break_count_ > breaks_.size()) text += " (" + std::to_string(break_count_) + " breaks in all)";
        return text;
    };
    if (pictures_ == 0) return "no pictures";
    if (mpeg1_) return "progressive (MPEG-1)";
    if (progressive_sequence_pictures_ == pictures_)
        return repeating_ ? "progressive sequence, " + std::to_string(repeating_) + " pictures shown more than once"
                          : "progressive";
    if (repeating_ > 0) {
        // The pull-down rule is checked from picture to picture, so a repeat that keeps the parity but
        // breaks the alternation shows as a break too.
        if (break_count_ == 0) return "3:2 soft pull-down throughout";
        return at("3:2 soft pull-down, the cadence breaks at");
    }
    if (progressive_ == pictures_ && parity_breaks_ == 0) return "progressive";
    if (progressive_ == 0 || progressive_ == pictures_) {
        const char* kind = progressive_ ? "progressive" : "interlaced";
        if (parity_breaks_ == 0)
            return std::string(kind) + (top_first_ ? ", top field first" : ", bottom field first");
        return at((std::string(kind) + ", the field order changes at").c_str());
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
