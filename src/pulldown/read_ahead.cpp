// Threads: the reader fills chunk i % chunk_count for i = 0, 1, ... and stops after the last; the
// user takes them in the same order. free_ counts chunks the reader may fill, filled_ chunks the
// user may take; a chunk belongs to one of them at a time, so its bytes need no lock.
#include "pulldown/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pulldown {

bool ReadAhead::start(platform::File& file, uint64_t from) {
    stop();
    file_ = &file;
    offset_ = from;
    taken_ = given_back_ = 0;
    last_taken_ = false;
    reading_ = nullptr;
    reading_at_ = 0;
    for (Chunk& c : chunks_) {
        if (!c.bytes) c.bytes.reset(new (std::nothrow) unsigned char[chunk_bytes]);
        if (!c.bytes) return false;
    }
    if (!ended_.bytes) ended_.bytes.reset(new (std::nothrow) unsigned char[1]);
    ended_.size = 0;
    free_ = std::make_unique<platform::Semaphore>(chunk_count);
    filled_ = std::make_unique<platform::Semaphore>(0);
    if (!free_->valid() || !filled_->valid()) return true;  // read as taken
    stopping_.store(false);
    platform::Thread::start(reader_main, this, reader_);
    return true;
}

void ReadAhead::fill(Chunk& c) {
    uint32_t got = 0;
    c.failed = !file_->read_at(offset_, c.bytes.get(), chunk_bytes, got);
    c.size = c.failed ? 0 : got;
    offset_ += c.size;
}

void ReadAhead::reader_main(void* self) {
    ReadAhead& r = *static_cast<ReadAhead*>(self);
    for (int64_t i = 0;; ++i) {
        r.free_->wait();
        if (r.stopping_.load()) return;
        Chunk& c = r.chunks_[i % chunk_count];
        r.fill(c);
        const bool last = c.last();
        r.filled_->post();
        if (last) return;
    }
}

ReadAhead::Chunk* ReadAhead::take() {
    if (last_taken_) return &ended_;
    Chunk& c = chunks_[taken_ % chunk_count];
    if (reader_.valid())
        filled_->wait();
    else
        fill(c);
    ++taken_;
    last_taken_ = c.last();
    return &c;
}

void ReadAhead::give_back() {
    if (given_back_ == taken_) return;
    ++given_back_;
    if (reader_.valid()) free_->post();
}

bool ReadAhead::read(unsigned char* dst, uint32_t n, uint32_t& got) {
    got = 0;
    while (got < n) {
        if (!reading_ || reading_at_ == reading_->size) {
            if (reading_ && reading_->last()) return true;  // the end of the file
            if (reading_) give_back();
            reading_ = take();
            reading_at_ = 0;
            if (reading_->failed) return false;
            if (reading_->size == 0) return true;
        }
        const uint32_t k = std::min(n - got, reading_->size - reading_at_);
        std::memcpy(dst + got, reading_->bytes.get() + reading_at_, k);
        got += k;
        reading_at_ += k;
    }
    return true;
}

void ReadAhead::stop() {
    if (reader_.valid()) {
        stopping_.store(true);
        // Every chunk free: a reader waiting for one wakes and sees the stop.
        for (int32_t i = 0; i < chunk_count; ++i) free_->post();
        reader_.wait();
        reader_ = platform::Thread();
    }
    reading_ = nullptr;
    file_ = nullptr;
}

}  // namespace pulldown
