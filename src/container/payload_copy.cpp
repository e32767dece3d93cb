#include "container/payload_copy.h"

#include <algorithm>
#include <cstring>

namespace container {

PayloadCopy::PayloadCopy(Kind kind, VideoChoice choice, ReadFile read_file, WriteFile write_file, size_t chunk,
                         size_t held)
    : demuxer_(kind, choice),
      chunk_(chunk < Demuxer::max_carry ? Demuxer::max_carry : chunk),
      held_most_(held),
      read_file_(std::move(read_file)), write_file_(std::move(write_file)) {}

// A reused buffer keeps its old size and contents, so read_part() must resize and overwrite it.
std::vector<uint8_t> PayloadCopy::new_buffer() {
    if (free_.empty()) return {};
    std::vector<uint8_t> b = std::move(free_.back());
    free_.pop_back();
    return b;
}

void PayloadCopy::retime() {
    retimer_ = std::make_unique<Retimer>();
    demuxer_.watch(retimer_.get());
}

bool PayloadCopy::write_part(Part& part) {
    if (part.unheld) return write_unheld(part);
    held_ -= part.bytes.size();
    if (retimer_) retimer_->apply(part.offset, part.bytes, watch_ ? &part_changes_ : nullptr);
    if (retimer_ && watch_ && !show_changes(part.offset, part.bytes)) return false;
    const bool ok = hand_over_ ? hand_over_(part.bytes) : write_file_(part.bytes.data(), part.bytes.size());
    // Kept for the next parts: new memory for each would be faulted in and zeroed again.
    if (part.bytes.capacity() >= chunk_ && free_.size() < 4) free_.push_back(std::move(part.bytes));
    return ok;
}

bool PayloadCopy::write_unheld(const Part& part) {
    for (uint64_t done = 0; done < part.unheld;) {
        std::vector<uint8_t> buffer = new_buffer();
        buffer.resize(static_cast<size_t>(std::min<uint64_t>(chunk_, part.unheld - done)));
        if (!read_at_(part.offset + done, buffer.data(), buffer.size())) return false;
        if (retimer_) retimer_->apply(part.offset + done, buffer, watch_ ? &part_changes_ : nullptr);
        if (retimer_ && watch_ && !show_changes(part.offset + done, buffer)) return false;
        done += buffer.size();
        const bool ok = hand_over_ ? hand_over_(buffer) : write_file_(buffer.data(), buffer.size());
        if (buffer.capacity() >= chunk_ && free_.size() < 4) free_.push_back(std::move(buffer));
        if (!ok) return false;
    }
    return true;
}

void PayloadCopy::note_changes(uint64_t offset, const uint8_t* was, const uint8_t* now, size_t n) {
    // Eight bytes at a time past the equal ones: a few bytes of a piece differ, if any.
    if (std::memcmp(was, now, n) == 0) return;
    for (size_t i = 0; i < n;) {
        uint64_t a, b;
        if (i + 8 <= n && (std::memcpy(&a, was + i, 8), std::memcpy(&b, now + i, 8), a == b)) {
            i += 8;
            continue;
        }
        for (const size_t stop = std::min(n, i + 8); i < stop; ++i)
            if (was[i] != now[i]) video_changes_.push_back({offset + i, was[i], now[i]});
    }
}

bool PayloadCopy::show_changes(uint64_t offset, std::span<const uint8_t> bytes) {
    const uint64_t end = offset + bytes.size();
    for (; !video_changes_.empty() && video_changes_.front().at < end; video_changes_.pop_front())
        part_changes_.push_back(video_changes_.front());
    std::sort(part_changes_.begin(), part_changes_.end(),
              [](const ByteChange& a, const ByteChange& b) { return a.at < b.at; });
    // Changes close together are shown as one run, the equal bytes between them included: the
    // watcher decides what makes one change.
    constexpr uint64_t gap_most = 64, run_most = 4096;
    uint8_t was[run_most];
    for (size_t i = 0, j; i < part_changes_.size(); i = j) {
        const uint64_t from = part_changes_[i].at;
        for (j = i + 1; j < part_changes_.size() && part_changes_[j].at - part_changes_[j - 1].at <= gap_most &&
                        part_changes_[j].at - from < run_most;
             ++j) {
        }
        const size_t length = static_cast<size_t>(part_changes_[j - 1].at + 1 - from);
        const uint8_t* now = bytes.data() + (from - offset);
        std::memcpy(was, now, length);
        for (size_t k = i; k < j; ++k) was[part_changes_[k].at - from] = part_changes_[k].was;
        if (!watch_(from, was, now, length)) {
            part_changes_.clear();
            return false;
        }
    }
    part_changes_.clear();
    return true;
}

// A part read: held, or, without video behind more than held_most bytes held, only its place
// remembered (one place for a run of them).
void PayloadCopy::keep(Part&& part) {
    if (read_at_ && part.pieces.empty() && held_ + part.bytes.size() > held_most_ && !parts_.empty()) {
        const uint64_t length = part.bytes.size();
        if (part.bytes.capacity() >= chunk_ && free_.size() < 4) free_.push_back(std::move(part.bytes));
        Part& last = parts_.back();
        if (last.unheld && last.offset + last.unheld == part.offset) {
            last.unheld += length;
            return;
        }
        part.bytes = {};
        part.unheld = length;
        parts_.push_back(std::move(part));
        return;
    }
    held_ += part.bytes.size();
    most_held_ = std::max(most_held_, held_);
    parts_.push_back(std::move(part));
}

// The piece of a part holding video byte `at`, from where the last look in that direction ended.
size_t PayloadCopy::locate(const Part& part, uint64_t at, Hint& hint) {
    // Starts over at the first piece for another part or an earlier byte. With pieces of 100 and
    // 50 bytes and video_begin 1000, byte 1120 gives piece 1, hint.video 1100.
    if (hint.part != part.offset || hint.video > at) hint = {part.offset, 0, part.video_begin};
    while (hint.piece < part.pieces.size() && hint.video + part.pieces[hint.piece].length <= at)
        hint.video += part.pieces[hint.piece++].length;
    return hint.piece;
}

bool PayloadCopy::read_part() {
    if (file_ended_ || failed_) return false;
    std::vector<uint8_t> buffer = new_buffer();
    buffer.resize(carry_.size() + chunk_);
    if (!carry_.empty()) std::memcpy(buffer.data(), carry_.data(), carry_.size());
    // A short read (a pipe, a slow device) is read on: each part holds a whole chunk.
    size_t got = 0;
    while (got < chunk_) {
        size_t more = 0;
        if (!read_file_(buffer.data() + carry_.size() + got, chunk_ - got, more)) {
            failed_ = true;
            return false;
        }
        if (more == 0) {
            file_ended_ = true;
            break;
        }
        got += more;
    }
    file_read_ += got;
    const size_t n = carry_.size() + got;
    Part part{parsed_, {}, 0, {}, video_total_, video_total_};
    const size_t used = demuxer_.parse(buffer.data(), n, parsed_, file_ended_, part.pieces);
    for (const Piece& p : part.pieces) video_total_ += p.length;
    part.video_end = video_total_;
    carry_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    buffer.resize(used);
    part.bytes = std::move(buffer);
    parsed_ += used;
    if (used > 0) keep(std::move(part));
    return !file_ended_ || used > 0;
}

bool PayloadCopy::peek(uint8_t* dst, size_t n, size_t& got, std::vector<Gathered>* gathered) {
    got = 0;
    // A long stretch without video (an audio tail) goes out part by part as it is read, behind the
    // video written back, instead of piling up until the next video byte or the end of the file.
    while (video_total_ - video_read_ < n && read_part())
        if (!write_done_parts()) return false;
    if (failed_) return false;
    uint64_t at = video_read_;
    const uint64_t end = std::min<uint64_t>(video_total_, video_read_ + n);
    Hint hint = read_hint_;
    for (Part& part : parts_) {
        if (at >= end) break;
        if (part.video_end <= at) continue;
        for (size_t i = locate(part, at, hint); i < part.pieces.size() && at < end; ++i) {
            const Piece& p = part.pieces[i];
            const uint64_t video = i == hint.piece ? hint.video : at;
            const uint64_t from = at - video;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(p.length - from, end - at));
            std::memcpy(dst + got, part.bytes.data() + (p.offset - part.offset) + from, take);
            if (gathered && take) gathered->push_back({p.offset + from, static_cast<uint32_t>(got), static_cast<uint32_t>(take)});
            got += take;
            at += take;
        }
    }
    last_peek_ = hint;
    return true;
}

bool PayloadCopy::read(uint8_t* dst, size_t n, size_t& got, std::vector<Gathered>* gathered) {
    if (!peek(dst, n, got, gathered)) return false;
    video_read_ += got;
    read_hint_ = last_peek_;
    return true;
}

bool PayloadCopy::write(const uint8_t* src, size_t n) {
    if (failed_) return false;
    uint64_t at = video_written_;
    const uint64_t end = std::min<uint64_t>(video_written_ + n, video_total_);
    size_t done = 0;
    for (Part& part : parts_) {
        if (at >= end) break;
        if (part.video_end <= at) continue;
        for (size_t i = locate(part, at, write_hint_); i < part.pieces.size() && at < end; ++i) {
            const Piece& p = part.pieces[i];
            const uint64_t video = i == write_hint_.piece ? write_hint_.video : at;
            const uint64_t from = at - video;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(p.length - from, end - at));
            uint8_t* to = part.bytes.data() + (p.offset - part.offset) + from;
            if (watch_ && retimer_) {
                note_changes(p.offset + from, to, src + done, take);
            } else if (watch_ && !watch_(p.offset + from, to, src + done, take)) {
                failed_ = true;
                return false;
            }
            std::memcpy(to, src + done, take);
            done += take;
            at += take;
        }
    }
    video_written_ = at;
    if (retimer_) retimer_->video(src, done);
    return write_done_parts();
}

bool PayloadCopy::skip_written(const uint8_t* src, size_t n) {
    if (failed_) return false;
    const uint64_t end = std::min<uint64_t>(video_written_ + n, video_total_);
    if (retimer_) retimer_->video(src, static_cast<size_t>(end - video_written_));
    video_written_ = end;
    return write_done_parts();
}

bool PayloadCopy::write_done_parts() {
    // A part goes out once all of its video has been written back and read past, and the times in
    // it are settled.
    uint64_t settled = UINT64_MAX;
    if (retimer_) {
        settled = retimer_->settled_before();
        // A header still being gathered has its first bytes in the parts read: its time stamps
        // may lie there, so those parts wait for it (as long as the retimer would take it).
        const uint64_t pending = demuxer_.header_pending_at();
        if (pending != UINT64_MAX && parsed_ <= pending + Retimer::header_span_most) settled = std::min(settled, pending);
    }
    while (!parts_.empty() && parts_.front().video_end <= std::min(video_written_, video_read_) &&
           parts_.front().offset + parts_.front().size() <= settled) {
        if (!write_part(parts_.front())) {
            failed_ = true;
            return false;
        }
        parts_.pop_front();
    }
    return true;
}

bool PayloadCopy::finish_written() {
    if (failed_) return false;
    if (retimer_) retimer_->end();
    while (!parts_.empty() && parts_.front().video_end <= video_written_) {
        if (!write_part(parts_.front())) {
            failed_ = true;
            return false;
        }
        parts_.pop_front();
    }
    return true;
}

bool PayloadCopy::finish() {
    if (failed_) return false;
    if (retimer_) retimer_->end();
    for (Part& part : parts_)
        if (!write_part(part)) return false;
    parts_.clear();
    if (!carry_.empty() && !write_file_(carry_.data(), carry_.size())) return false;
    carry_.clear();
    // The rest of the file, unread so far, as it is.
    std::vector<uint8_t> buffer(chunk_);
    while (!file_ended_) {
        size_t got = 0;
        if (!read_file_(buffer.data(), buffer.size(), got)) return false;
        file_read_ += got;
        file_ended_ = got == 0;
        if (got && !write_file_(buffer.data(), got)) return false;
    }
    return true;
}

}  // namespace container
