#include "container/retimer.h"

#include <algorithm>
#include <cstring>

#include "container/time_stamp_fields.h"
#include "mpeg2/bit_reader.h"
#include "mpeg2/display.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/headers.h"
#include "mpeg2/start_code_scan.h"
#include "mpeg2/start_codes.h"

namespace container {
namespace {

// Display time counts 1/120000 of a 90 kHz tick: every standard rate's field is a whole number of
// them, so the count never drifts.
constexpr uint64_t sub_ticks = 120000;
// A time stamp this far from where the count puts it starts a new count (streams joined): a timing
// edit moves a picture by a field or so.
constexpr int64_t clock_jump = 90000 / 4;
// Navigation times that have named no picture after this many pictures are kept as they are.
constexpr uint64_t nav_patience = 128;
// Nothing waits longer than this much video (an I or P picture for the next, a navigation time for
// its picture): what the copy holds back stays bounded whatever the stream.
constexpr uint64_t wait_limit = 8 << 20;
constexpr uint32_t b_picture = 3;

uint64_t field_time(uint32_t rate_code, uint32_t ext_n, uint32_t ext_d) {
    const mpeg2::FrameRate& r = mpeg2::frame_rate(rate_code);
    if (!r.num) return 0;
    const uint64_t num = static_cast<uint64_t>(r.num) * (ext_n + 1), den = static_cast<uint64_t>(r.den) * (ext_d + 1);
    return (45000 * sub_ticks * den + num / 2) / num;  // 90000 / (2 x rate) ticks
}

uint64_t wrapped(uint64_t v) { return v % time_stamp_wrap; }

// a - b as time stamps, which wrap.
int64_t distance(uint64_t a, uint64_t b) {
    const uint64_t d = (a - b) & (time_stamp_wrap - 1);
    return d >= time_stamp_wrap / 2 ? static_cast<int64_t>(d) - static_cast<int64_t>(time_stamp_wrap)
                                    : static_cast<int64_t>(d);
}

uint64_t file_offset(std::span<const Piece> where, size_t index) {
    for (const Piece& p : where) {
        if (index < p.length) return p.offset + index;
        index -= p.length;
    }
    return where.empty() ? 0 : where.back().offset + where.back().length;
}

void put_bytes(uint64_t at, const uint8_t* bytes, size_t n, uint64_t offset, std::span<uint8_t> part,
               std::vector<ByteChange>* changed) {
    for (size_t i = 0; i < n; ++i) {
        if (at + i < offset || at + i - offset >= part.size()) continue;
        uint8_t& b = part[at + i - offset];
        if (changed && b != bytes[i]) changed->push_back({at + i, b, bytes[i]});
        b = bytes[i];
    }
}

uint64_t rounded(uint64_t shown_time) { return (shown_time + sub_ticks / 2) / sub_ticks; }

}  // namespace

uint64_t Retimer::ticks_at(uint64_t shown_time) const { return wrapped(*origin_ + rounded(shown_time)); }

void Retimer::video_header(std::span<const uint8_t> header, std::span<const Piece> where, uint64_t video_at) {
    if (!stamps_.empty() && stamps_.back().video_end == UINT64_MAX) stamps_.back().video_end = video_at;
    const PesTimeStamps found = find_time_stamps(header);
    if (found.pts < 0 || where.empty()) return;
    if (where.back().offset + where.back().length - where.front().offset > header_span_most) return;
    Stamp s{video_at};
    for (size_t k = 0; k < 5; ++k) {
        s.pts_at[k] = file_offset(where, static_cast<size_t>(found.pts) + k);
        s.pts_bytes[k] = header[static_cast<size_t>(found.pts) + k];
    }
    s.pts = read_time_stamp(s.pts_bytes);
    s.has_dts = found.dts >= 0;
    if (s.has_dts) {
        for (size_t k = 0; k < 5; ++k) {
            s.dts_at[k] = file_offset(where, static_cast<size_t>(found.dts) + k);
            s.dts_bytes[k] = header[static_cast<size_t>(found.dts) + k];
        }
        s.dts = read_time_stamp(s.dts_bytes);
    }
    stamps_.push_back(s);
}

void Retimer::private_stream_2(std::span<const uint8_t> bytes, uint64_t offset, uint64_t video_at) {
    if (bytes.size() <= nav_substream_at) return;
    const uint8_t substream = bytes[nav_substream_at];
    std::span<const size_t> times;
    if (substream == 0) times = pci_times_at;
    if (substream == 1) times = dsi_times_at;
    for (const size_t at : times) {
        if (at + 4 > bytes.size()) continue;
        mpeg2::BitReader r{bytes, at * 8};
        const uint32_t value = mpeg2::read_bits(r, 32);
        if (value == 0) continue;  // not filled in
        NavTime nav{offset + at, video_at, value};
        nav.video_start = substream == 1;
        navs_.push_back(nav);
    }
}

void Retimer::video(const uint8_t* b, size_t n) {
    // A header is read once the next start code is found: its bytes are then those before it,
    // wherever the writes were cut.
    size_t i = 0;
    if (head_open_) {
        const size_t take = std::min(head_size - head_have_, n);
        std::memcpy(head_ + head_have_, b, take);
        head_have_ += take;
    }
    while (i < n) {
        const size_t at = i + mpeg2::find_prefix_end(b + i, n - i, i == 0 ? zeros_ : 0);
        if (at >= n) break;
        const uint64_t prefix_at = video_at_ + at - 2;  // the prefix's first byte
        if (head_open_) {
            head_have_ = static_cast<size_t>(std::min<uint64_t>(head_have_, prefix_at - (head_at_ + 3)));
            header();
        }
        head_open_ = true;
        head_at_ = prefix_at;
        head_have_ = std::min(head_size, n - at - 1);
        std::memcpy(head_, b + at + 1, head_have_);
        i = at + 1;
    }
    if (n >= 2)
        zeros_ = b[n - 1] ? 0 : b[n - 2] ? 1 : 2;
    else if (n == 1)
        zeros_ = b[0] ? 0 : std::min(zeros_ + 1, 2);
    video_at_ += n;
    // Every start code before this position has been read (a prefix may start in the last two bytes).
    passed(head_open_ ? head_at_ : video_at_ - std::min<uint64_t>(video_at_, 2));
}

// What waits on video before `position` is decided: no event before it is still to come, and every
// event at or after it calls this first, so the same file gives the same times however it is cut.
void Retimer::passed(uint64_t position) {
    next_assign_ = std::max(next_assign_, popped_);
    while (static_cast<size_t>(next_assign_ - popped_) < stamps_.size()) {
        Stamp& s = stamp(next_assign_);
        if (s.video_end > position) break;
        s.state = State::keep;  // no picture started in its packet
        ++next_assign_;
    }
    if ((held_ && position >= held_->at + wait_limit) || (open_field_ && position >= open_field_->at + wait_limit))
        flush_units();
    for (NavTime& nav : navs_)
        if (nav.state == State::waiting && position >= nav.video_at + wait_limit) nav.state = State::keep;
}

// The headers that time the pictures, read as written (their first bytes: enough for every field
// that counts; the rest reads as zeros).
void Retimer::header() {
    head_open_ = false;
    if (head_have_ == 0) return passed(head_at_);
    namespace code = mpeg2::start_code;
    const uint32_t start_code = head_[0];
    const bool slice = start_code >= code::slice_first && start_code <= code::slice_last;
    if (slice && !picture_) return;  // nothing to do, so nothing to decide before it
    passed(head_at_);
    mpeg2::BitReader r{{head_, head_have_}, 0};
    mpeg2::Syntax<mpeg2::BitReader> c{r};
    if (start_code == code::picture) {
        picture_done();
        Picture p;
        p.at = head_at_;
        p.type = mpeg2::picture_header(c).picture_coding_type;
        assign_stamp(head_at_, p);
        picture_ = p;
    } else if (start_code == code::extension) {
        r.bit = 8;
        const uint32_t id = mpeg2::peek_bits(r, 4);
        if (id == mpeg2::extension_id::sequence) {
            const mpeg2::SequenceExtension e = mpeg2::sequence_extension(c, mpeg2::keep_all);
            mpeg2_ = true;
            progressive_sequence_ = e.progressive_sequence;
            field_time_ = field_time(rate_code_, e.frame_rate_extension_n, e.frame_rate_extension_d);
        } else if (id == mpeg2::extension_id::picture_coding && picture_) {
            mpeg2::KeepAll keep;
            const mpeg2::PictureCodingExtension e = mpeg2::picture_coding_extension(c, keep);
            picture_->structure = e.picture_structure;
            picture_->top_field_first = e.top_field_first;
            picture_->repeat_first_field = e.repeat_first_field;
        }
    } else if (start_code == code::sequence_header) {
        picture_done();
        rate_code_ = mpeg2::sequence_header(c, mpeg2::keep_all).frame_rate_code;
        mpeg2_ = false;  // until its extension
        progressive_sequence_ = 0;
        field_time_ = field_time(rate_code_, 0, 0);
    } else if (start_code == code::sequence_end) {
        picture_done();
        flush_units();  // a decoder shows what it holds
    } else if (start_code == code::group || slice) {
        picture_done();
    }
}

void Retimer::assign_stamp(uint64_t picture_at, Picture& p) {
    next_assign_ = std::max(next_assign_, popped_);
    while (static_cast<size_t>(next_assign_ - popped_) < stamps_.size()) {
        Stamp& s = stamp(next_assign_);
        if (s.video_at > picture_at) return;  // the picture started before this packet
        if (s.video_end <= picture_at) {      // no picture started in that packet
            s.state = State::keep;
            ++next_assign_;
            continue;
        }
        p.stamp = next_assign_++;
        return;
    }
}

void Retimer::picture_done() {
    if (!picture_) return;
    const Picture p = *picture_;
    picture_.reset();
    nav_picture_read(p.at);
    if (!field_time_) {  // before the first sequence header: no rate to count with
        if (p.stamp >= 0) stamp(p.stamp).state = State::keep;
        return;
    }
    if (mpeg2_ && p.structure != mpeg2::frame_picture) {
        std::optional<Unit> open = open_field_;
        open_field_.reset();
        if (open && open->structure != p.structure) {  // the other field of the frame
            open->shown += field_time_;
            open->second_stamp = p.stamp;
            return complete(*open);
        }
        if (open) complete(*open);
        Unit u;
        u.type = p.type;
        u.at = p.at;
        u.structure = p.structure;
        u.shown = u.first_field = field_time_;
        u.stamp = p.stamp;
        open_field_ = u;
        return;
    }
    if (open_field_) {
        const Unit lone = *open_field_;
        open_field_.reset();
        complete(lone);
    }
    Unit u;
    u.type = p.type;
    u.at = p.at;
    u.shown = field_time_ * mpeg2::fields_displayed(mpeg2_, progressive_sequence_, p.structure, p.top_field_first,
                                                    p.repeat_first_field);
    u.first_field = field_time_;
    u.stamp = p.stamp;
    complete(u);
}

// A picture decoded: a B picture is shown at once, an I or P picture once the next is decoded.
void Retimer::complete(const Unit& u) {
    if (u.type == b_picture) return show(u);
    if (held_) {
        const Unit h = *held_;
        held_.reset();
        show(h);
    }
    held_ = u;
    held_->decode = last_anchor_pts_;
}

void Retimer::show(const Unit& u) {
    const bool anchor = u.type != b_picture;
    bool new_clock = false;
    if (u.stamp >= 0) {
        Stamp& s = stamp(u.stamp);
        const uint64_t was = s.pts;
        if (!origin_ || std::abs(distance(ticks_at(shown_), s.pts)) > clock_jump) {
            // The first time stamp, or a clock started again: this picture keeps its own.
            origin_ = wrapped(s.pts + time_stamp_wrap - wrapped(rounded(shown_)));
            new_clock = true;
        }
        const uint64_t pts = ticks_at(shown_);
        if (s.has_dts) {
            const uint64_t kept_distance = wrapped(pts + time_stamp_wrap + s.dts - s.pts);
            s.dts = !anchor ? pts : u.decode && !new_clock ? *u.decode : kept_distance;
            write_time_stamp(s.dts_bytes, s.dts);
        }
        s.pts = pts;
        write_time_stamp(s.pts_bytes, s.pts);
        s.state = State::set;
        if (new_clock) clock_start_ = Moved{was, pts};
        settle_nav(was, pts, u.at);
    }
    if (u.second_stamp >= 0) {
        Stamp& s = stamp(u.second_stamp);
        if (origin_) {
            const uint64_t pts = ticks_at(shown_ + u.first_field);
            if (s.has_dts) {
                s.dts = wrapped(pts + time_stamp_wrap + s.dts - s.pts);
                write_time_stamp(s.dts_bytes, s.dts);
            }
            s.pts = pts;
            write_time_stamp(s.pts_bytes, s.pts);
            s.state = State::set;
        } else {
            s.state = State::keep;
        }
    }
    if (anchor) last_anchor_pts_ = origin_ ? std::optional<uint64_t>(ticks_at(shown_)) : std::nullopt;
    shown_ += u.shown;
}

// Decided by where pictures start, never by how far the file has been read: the same file gives the
// same times however it is read.
void Retimer::nav_picture_read(uint64_t picture_at) {
    ++pictures_read_;
    for (NavTime& nav : navs_) {
        if (nav.state != State::waiting) continue;
        if (nav.give_up == UINT64_MAX && nav.video_at <= picture_at) {
            nav.give_up = pictures_read_ + nav_patience;
            // A VOB's start time names the first picture of the clock counting, shown by now unless
            // it is this one.
            if (nav.video_start && clock_start_ && static_cast<uint32_t>(clock_start_->was) == nav.value) {
                nav.value = static_cast<uint32_t>(clock_start_->now);
                nav.state = State::set;
            }
        }
        if (nav.state == State::waiting && pictures_read_ > nav.give_up) nav.state = State::keep;
    }
}

void Retimer::settle_nav(uint64_t was, uint64_t now, uint64_t picture_at) {
    for (NavTime& nav : navs_)
        if (nav.state == State::waiting && nav.video_at <= picture_at && nav.value == static_cast<uint32_t>(was)) {
            nav.value = static_cast<uint32_t>(now);
            nav.state = State::set;
        }
}

void Retimer::flush_units() {
    if (open_field_) {
        const Unit lone = *open_field_;
        open_field_.reset();
        complete(lone);
    }
    if (held_) {
        const Unit h = *held_;
        held_.reset();
        show(h);
    }
}

void Retimer::end() {
    if (head_open_) header();
    picture_done();
    flush_units();
    for (Stamp& s : stamps_)
        if (s.state == State::waiting) s.state = State::keep;
    // A time left waiting may be the video's end: the end of the last picture, within a field.
    const std::optional<uint64_t> video_end = origin_ ? std::optional<uint64_t>(ticks_at(shown_)) : std::nullopt;
    const auto field = static_cast<int64_t>(rounded(field_time_));
    for (NavTime& nav : navs_) {
        if (nav.state != State::waiting) continue;
        nav.state = State::keep;
        if (!video_end) continue;
        const int32_t off = static_cast<int32_t>(nav.value - static_cast<uint32_t>(*video_end));
        if (std::abs(static_cast<int64_t>(off)) > field) continue;
        nav.value = static_cast<uint32_t>(*video_end);
        nav.state = State::set;
    }
}

uint64_t Retimer::settled_before() const {
    uint64_t before = UINT64_MAX;
    for (const Stamp& s : stamps_)
        if (s.state == State::waiting) {
            before = s.pts_at[0];
            break;
        }
    for (const NavTime& nav : navs_)
        if (nav.state == State::waiting) {
            before = std::min(before, nav.at);
            break;
        }
    return before;
}

void Retimer::apply(uint64_t offset, std::span<uint8_t> bytes, std::vector<ByteChange>* changed) {
    const uint64_t end = offset + bytes.size();
    while (!stamps_.empty()) {
        const Stamp& s = stamps_.front();
        if (s.pts_at[0] >= end || s.state == State::waiting) break;
        if (s.state == State::set) {
            for (size_t k = 0; k < 5; ++k) put_bytes(s.pts_at[k], &s.pts_bytes[k], 1, offset, bytes, changed);
            if (s.has_dts)
                for (size_t k = 0; k < 5; ++k) put_bytes(s.dts_at[k], &s.dts_bytes[k], 1, offset, bytes, changed);
        }
        if ((s.has_dts ? s.dts_at[4] : s.pts_at[4]) >= end) break;  // the rest lies in the next bytes
        stamps_.pop_front();
        ++popped_;
    }
    while (!navs_.empty()) {
        const NavTime& nav = navs_.front();
        if (nav.at >= end || nav.state == State::waiting) break;
        if (nav.state == State::set) {
            const uint8_t value[4] = {static_cast<uint8_t>(nav.value >> 24), static_cast<uint8_t>(nav.value >> 16),
                                      static_cast<uint8_t>(nav.value >> 8), static_cast<uint8_t>(nav.value)};
            put_bytes(nav.at, value, 4, offset, bytes, changed);
        }
        if (nav.at + 3 >= end) break;
        navs_.pop_front();
    }
}

}  // namespace container
