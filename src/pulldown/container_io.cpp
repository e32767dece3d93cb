#include "pulldown/container_io.h"

#include <algorithm>
#include <cstring>

#include "pulldown/in_place.h"

namespace pulldown {

size_t read_container_video(platform::File& input, container::Kind kind, container::VideoChoice choice,
                            unsigned char* dst, size_t n) {
    OutputFile none;
    ContainerIo io(kind, choice, input, none, true);
    // Block by block, each given back, as the editor reads: the parts read are let go as it goes.
    size_t got = 0;
    for (size_t step = 0; got < n; got += step) {
        if (!io.copy_.read(dst + got, std::min<size_t>(n - got, block_capacity), step) ||
            !io.copy_.write(dst + got, step))
            return 0;
        if (step == 0) break;
    }
    return got;
}

ContainerIo::ContainerIo(container::Kind kind, container::VideoChoice choice, platform::File& input, OutputFile& output, bool discard,
                         bool retime, platform::WriteQueue* writer)
    : input_(input),
      output_(output),
      discard_(discard),
      retime_(retime),
      copy_(
          kind, choice,
          [this](uint8_t* dst, size_t n, size_t& got) { return read_next(dst, n, got); },
          [this](const uint8_t* src, size_t n) { return write_now(src, n); }) {
    if (discard_)  // nothing is written: bytes not held need not be read again
        copy_.read_again_with([](uint64_t, uint8_t*, size_t) { return true; });
    else if (input_.is_regular())
        copy_.read_again_with([this](uint64_t offset, uint8_t* dst, size_t n) { return read_at(offset, dst, n); });
    if (retime && !discard_) copy_.retime();
    if (discard_ || !writer || !writer->running() || !free_slots_.valid()) return;
    writer_ = writer;
    for (int32_t i = queued_parts - 1; i >= 0; --i) free_.push_back(i);
    copy_.hand_over([this](std::vector<uint8_t>& bytes) { return queue(bytes); });
}

ContainerIo::~ContainerIo() {
    end_read_ahead();
    drain();
}

bool ContainerIo::read_ahead(int32_t helpers) {
    uint64_t here = 0;
    if (ahead_ || !input_.is_regular() || !input_.seek(0, platform::SeekFrom::current, here) || here != 0 ||
        copy_.position() != 0)
        return false;
    ahead_ = std::make_unique<ScannedRuns>();
    if (ahead_->begin(input_, helpers)) return true;
    ahead_.reset();
    return false;
}

bool ContainerIo::read_next(uint8_t* dst, size_t n, size_t& got) {
    got = 0;
    if (!ahead_) {
        uint32_t read = 0;
        const bool ok = input_.read(dst, static_cast<uint32_t>(n), read);
        got = read;
        return ok;
    }
    // Block by block out of the runs; a short answer is read on by the copy.
    if (ahead_left_ == 0) {
        unsigned char* block = nullptr;
        uint32_t size = 0;
        if (!ahead_->next_block(block, size)) return false;
        if (!ahead_->searched() || file_prefixes_.size() > prefixes_most) {
            prefixes_lost_ = true;
            file_prefixes_.clear();
        }
        if (!prefixes_lost_)
            for (const uint32_t end : ahead_->prefix_ends()) file_prefixes_.push_back(ahead_at_ + end);
        ahead_at_ += size;  // the next block's
        ahead_block_ = block;
        ahead_left_ = size;
    }
    got = std::min<size_t>(n, ahead_left_);
    std::memcpy(dst, ahead_block_, got);
    ahead_block_ += got;
    ahead_left_ -= static_cast<uint32_t>(got);
    return true;
}

bool ContainerIo::end_read_ahead() {
    if (!ahead_) return true;
    ahead_->finish();
    ahead_.reset();
    ahead_left_ = 0;
    // The helpers read at offsets: the input is put where reading it here would have left it.
    uint64_t here = 0, there = 0;
    return input_.seek(0, platform::SeekFrom::current, here) &&
           input_.seek(static_cast<int64_t>(copy_.position()) - static_cast<int64_t>(here), platform::SeekFrom::current,
                       there);
}

void ContainerIo::edit_in_place(InPlaceEdit& edit, const RewrittenBytes& rewritten) {
    sink_.rewritten = &rewritten;
    if (retime_) {
        // The time stamps rewritten are changes too, also those in stretches without video, read
        // again to be compared when their turn comes.
        copy_.retime();
        copy_.read_again_with([this](uint64_t offset, uint8_t* dst, size_t n) { return read_at(offset, dst, n); });
    }
    copy_.watch_writes([&edit](uint64_t offset, const uint8_t* was, const uint8_t* now, size_t n) {
        return edit.compare(offset, was, now, static_cast<uint32_t>(n));
    });
}

bool ContainerIo::read_at(uint64_t offset, uint8_t* dst, size_t n) {
    if (ahead_) {  // the helpers read at offsets too: the input's place is theirs to move
        for (size_t done = 0; done < n;) {
            uint32_t got = 0;
            if (!input_.read_at(offset + done, dst + done, static_cast<uint32_t>(std::min<size_t>(n - done, UINT32_MAX)), got) ||
                got == 0)
                return false;
            done += got;
        }
        return true;
    }
    uint64_t here = 0, there = 0;
    if (!input_.seek(0, platform::SeekFrom::current, here)) return false;
    bool ok = input_.seek(static_cast<int64_t>(offset) - static_cast<int64_t>(here), platform::SeekFrom::current, there);
    for (size_t done = 0; ok && done < n;) {
        uint32_t got = 0;
        ok = input_.read(dst + done, static_cast<uint32_t>(n - done), got) && got > 0;
        done += got;
    }
    return input_.seek(static_cast<int64_t>(here) - static_cast<int64_t>(offset + n), platform::SeekFrom::current,
                       there) &&
           ok && there == here;
}

bool ContainerIo::write_now(const uint8_t* bytes, size_t n) {
    // Queued parts go first, which keeps the file in order and the writer off the output during
    // this direct write.
    if (!drain()) return false;
    // Before the job's first byte goes out, the output's old bytes make way.
    return discard_ || n == 0 || (output_.claim() && output_.file().write(bytes, static_cast<uint32_t>(n)));
}

bool ContainerIo::queue(std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return true;
    if (!output_.claim()) return false;  // here, not on the writer: the output is this thread's
    free_slots_.wait();
    int32_t slot;
    {
        platform::LockGuard guard(lock_);
        if (write_failed_) {
            free_slots_.post();
            return false;
        }
        slot = free_.back();
        free_.pop_back();
    }
    // The slot's bytes were written: they hold the copy's next part.
    std::swap(parts_[slot], bytes);
    bytes.clear();
    writer_->send({&ContainerIo::write_part, this, slot, 0, 0});
    return true;
}

bool ContainerIo::drain() {
    if (!writer_) return true;
    writer_->drain();
    platform::LockGuard guard(lock_);
    return !write_failed_;
}

void ContainerIo::write_part(void* self, int32_t slot, uint32_t, uint32_t) {
    ContainerIo& io = *static_cast<ContainerIo*>(self);
    bool failed;
    {
        platform::LockGuard guard(io.lock_);
        failed = io.write_failed_;
    }
    const std::vector<uint8_t>& part = io.parts_[slot];
    const bool ok = failed || io.output_.file().write(part.data(), static_cast<uint32_t>(part.size()));
    {
        platform::LockGuard guard(io.lock_);
        if (!ok) io.write_failed_ = true;
        io.free_.push_back(slot);
    }
    io.free_slots_.post();
}

bool ContainerIo::Source::next_block(unsigned char*& block, uint32_t& got) {
    block = block_;
    size_t n = 0;
    const bool with_prefixes = io_.ahead_ && !io_.prefixes_lost_;
    gathered_.clear();
    const bool ok = io_.copy_.read(block_, block_capacity, n, with_prefixes ? &gathered_ : nullptr);
    got = static_cast<uint32_t>(n);
    searched_ = ok && with_prefixes && !io_.prefixes_lost_;
    if (searched_) find_prefixes();
    if (got >= 2) {
        before_[0] = block_[got - 2];
        before_[1] = block_[got - 1];
    } else if (got == 1) {
        before_[0] = before_[1];
        before_[1] = block_[0];
    }
    return ok;
}

void ContainerIo::Source::find_prefixes() {
    ends_.clear();
    std::deque<uint64_t>& file = io_.file_prefixes_;
    // The video's byte at place i of the block, the two before the block included.
    auto byte = [this](int64_t i) { return i >= 0 ? block_[i] : before_[i + 2]; };
    for (const container::PayloadCopy::Gathered& g : gathered_) {
        // The first two bytes of a run: a prefix ending there begins in the video before it,
        // which the file does not hold before it (a PES header, another stream, a block before).
        for (uint32_t k = 0; k < 2 && k < g.n; ++k) {
            const int64_t at = g.at + k;
            if (byte(at - 2) == 0 && byte(at - 1) == 0 && byte(at) == 1) ends_.push_back(static_cast<uint32_t>(at));
        }
        // Past them, those the helpers found in the file.
        while (!file.empty() && file.front() < g.offset + 2) file.pop_front();
        for (; !file.empty() && file.front() < g.offset + g.n; file.pop_front())
            ends_.push_back(g.at + static_cast<uint32_t>(file.front() - g.offset));
    }
}

bool ContainerIo::Source::searched(std::span<const uint32_t>& prefix_ends) const {
    if (!searched_) return false;
    prefix_ends = {ends_.data(), ends_.size()};
    return true;
}

Status ContainerIo::Source::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    size_t n = 0;
    // A failed peek counts as no bytes ahead, not as an error.
    if (!io_.copy_.peek(bytes, 4, n)) n = 0;
    got = static_cast<uint32_t>(n);
    return ok_status;
}

Status ContainerIo::Sink::pass(const unsigned char* block, uint32_t n) {
    // Most blocks of an edit in place hold no rewritten byte: nothing to compare.
    if (rewritten && rewritten->empty()) return copy_.skip_written(block, n) ? ok_status : Status{Error::cannot_write};
    return write(block, n);
}

Status ContainerIo::Sink::write(const unsigned char* bytes, uint32_t n) {
    if (n && !copy_.write(bytes, n)) return {Error::cannot_write};
    return ok_status;
}

}  // namespace pulldown
