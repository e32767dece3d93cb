#include "container/payload_copy.h"

#include <algorithm>
#include <cstring>

namespace container {

PayloadCopy::PayloadCopy(Kind kind, int stream, ReadFile read_file, WriteFile write_file)
    : demuxer_(kind, stream), read_file_(std::move(read_file)), write_file_(std::move(write_file)) {}

bool PayloadCopy::read_part() {
    if (file_ended_ || failed_) return false;
    std::vector<uint8_t> buffer(carry_.size() + file_chunk);
    std::memcpy(buffer.data(), carry_.data(), carry_.size());
    size_t got = 0;
    if (!read_file_(buffer.data() + carry_.size(), file_chunk, got)) {
        failed_ = true;
        return false;
    }
    file_read_ += got;
    file_ended_ = got == 0;
    const size_t n = carry_.size() + got;
    Part part{parsed_, {}, {}, video_total_, video_total_};
    const size_t used = demuxer_.parse(buffer.data(), n, parsed_, file_ended_, part.pieces);
    for (const Piece& p : part.pieces) video_total_ += p.length;
    part.video_end = video_total_;
    carry_.assign(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    buffer.resize(used);
    part.bytes = std::move(buffer);
    parsed_ += used;
    if (used > 0) parts_.push_back(std::move(part));
    return !file_ended_ || used > 0;
}

bool PayloadCopy::peek(uint8_t* dst, size_t n, size_t& got) {
    got = 0;
    while (video_total_ - video_read_ < n && read_part()) {
    }
    if (failed_) return false;
    uint64_t at = video_read_;
    const uint64_t end = std::min<uint64_t>(video_total_, video_read_ + n);
    for (Part& part : parts_) {
        if (at >= end) break;
        if (part.video_end <= at) continue;
        uint64_t video = part.video_begin;
        for (const Piece& p : part.pieces) {
            if (at >= end) break;
            const uint64_t piece_end = video + p.length;
            if (piece_end > at) {
                const uint64_t from = at - video;
                const size_t take = static_cast<size_t>(std::min<uint64_t>(p.length - from, end - at));
                std::memcpy(dst + got, part.bytes.data() + (p.offset - part.offset) + from, take);
                got += take;
                at += take;
            }
            video = piece_end;
        }
    }
    return true;
}

bool PayloadCopy::read(uint8_t* dst, size_t n, size_t& got) {
    if (!peek(dst, n, got)) return false;
    video_read_ += got;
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
        uint64_t video = part.video_begin;
        for (const Piece& p : part.pieces) {
            if (at >= end) break;
            const uint64_t piece_end = video + p.length;
            if (piece_end > at) {
                const uint64_t from = at - video;
                const size_t take = static_cast<size_t>(std::min<uint64_t>(p.length - from, end - at));
                std::memcpy(part.bytes.data() + (p.offset - part.offset) + from, src + done, take);
                done += take;
                at += take;
            }
            video = piece_end;
        }
    }
    video_written_ = at;
    return write_done_parts();
}

bool PayloadCopy::write_done_parts() {
    // A part goes out once all of its video has been written back and read past.
    while (!parts_.empty() && parts_.front().video_end <= std::min(video_written_, video_read_)) {
        if (!write_file_(parts_.front().bytes.data(), parts_.front().bytes.size())) {
            failed_ = true;
            return false;
        }
        parts_.pop_front();
    }
    return true;
}

bool PayloadCopy::finish_written() {
    if (failed_) return false;
    while (!parts_.empty() && parts_.front().video_end <= video_written_) {
        if (!write_file_(parts_.front().bytes.data(), parts_.front().bytes.size())) {
            failed_ = true;
            return false;
        }
        parts_.pop_front();
    }
    return true;
}

bool PayloadCopy::finish() {
    if (failed_) return false;
    for (const Part& part : parts_)
        if (!write_file_(part.bytes.data(), part.bytes.size())) return false;
    parts_.clear();
    if (!carry_.empty() && !write_file_(carry_.data(), carry_.size())) return false;
    carry_.clear();
    // The rest of the file, unread so far, as it is.
    std::vector<uint8_t> buffer(file_chunk);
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
