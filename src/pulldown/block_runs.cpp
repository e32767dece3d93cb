// The runs behind the stream buffer's blocks.
//
// Threads: the job's worker reads the runs and walks them; the writer queue's thread, when it runs,
// only writes queued pieces to the output and frees their runs. They share the free list under one
// lock; a semaphore counts the free runs. With one processor the writer thread would only add
// switches (measured slower than writing on the worker), so the host starts it only when two or
// more are available.
#include "pulldown/block_runs.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pulldown {

BlockRuns::BlockRuns(uint32_t run_blocks, int32_t runs)
    : run_bytes_(std::max<uint32_t>(run_blocks, 1) * block_bytes),
      run_count_(std::max<int32_t>(runs, 2)),
      free_runs_(run_count_) {}

// A writer may still hold pieces of these runs.
BlockRuns::~BlockRuns() {
    if (writer_) writer_->drain();
}

bool BlockRuns::allocate() {
    if (!runs_.empty()) return true;
    std::vector<Run> runs(static_cast<size_t>(run_count_));
    for (Run& r : runs) {
        r.bytes.reset(new (std::nothrow) unsigned char[run_bytes_]);
        if (!r.bytes) return false;
    }
    runs_ = std::move(runs);
    free_.clear();
    for (int32_t i = run_count_ - 1; i >= 0; --i) free_.push_back(i);
    return true;
}

void BlockRuns::begin(platform::File& input) {
    // An earlier input whose use was never finished still holds its runs: forgotten here, they would
    // be lost for good, and once all were lost a read would wait for a free run forever.
    if (current_ >= 0 || next_ >= 0) finish();
    input_ = &input;
    output_ = nullptr;
    input_ended_ = input_failed_ = false;
    current_ = next_ = -1;
    block_start_ = block_got_ = 0;
    block_failed_ = false;
    output_written_ = 0;
    write_failed_.store(false);
}

int32_t BlockRuns::take_free_run() {
    free_runs_.wait();
    platform::LockGuard hold(lock_);
    const int32_t index = free_.back();
    free_.pop_back();
    runs_[index].held = true;
    return index;
}

// Reads the next run; a read that fails is made again block by block, so that the blocks before
// the failing one are read and the failure stands where a block read meets it.
int32_t BlockRuns::read_run() {
    const int32_t index = take_free_run();
    Run& r = runs_[index];
    r.size = 0;
    r.read_failed = input_failed_;
    r.failed_look_ahead_got = 0;
    r.pass_start = r.pass_end = 0;
    if (input_ended_ || input_failed_) return index;
    uint32_t got = 0;
    if (input_->read(r.bytes.get(), run_bytes_, got)) {
        r.size = got;
        if (got < run_bytes_) input_ended_ = true;
    } else {
        read_run_by_blocks(r, got);
    }
    return index;
}

void BlockRuns::read_run_by_blocks(Run& r, uint32_t got_before_failure) {
    uint64_t where;
    auto fail = [&] {
        r.read_failed = true;
        input_failed_ = true;
    };
    if (got_before_failure && !input_->seek(-static_cast<int64_t>(got_before_failure), platform::SeekFrom::current, where))
        return fail();
    while (r.size < run_bytes_) {
        uint32_t got = 0;
        if (!input_->read(r.bytes.get() + r.size, block_bytes, got)) {
            // What a look-ahead of 4 bytes reads at the start of the failing block.
            uint32_t look = 0;
            if ((!got || input_->seek(-static_cast<int64_t>(got), platform::SeekFrom::current, where)) &&
                !input_->read(r.failed_look_ahead, 4, look))
                look = 0;
            r.failed_look_ahead_got = look;
            return fail();
        }
        r.size += got;
        if (got < block_bytes) {
            input_ended_ = true;
            return;
        }
    }
}

bool BlockRuns::next_block(unsigned char*& block, uint32_t& got) {
    got = 0;
    if (block_failed_ || !free_runs_.valid() || !allocate()) return false;
    if (current_ >= 0) {
        Run& r = runs_[current_];
        const uint32_t after = block_start_ + block_got_;
        if (after < r.size) {
            block_start_ = after;
            block_got_ = std::min(block_bytes, r.size - after);
            block = r.bytes.get() + after;
            got = block_got_;
            return true;
        }
        if (r.read_failed) {
            block_failed_ = true;
            return false;
        }
        release_run(current_);
        current_ = next_ >= 0 ? next_ : read_run();
        next_ = -1;
    } else {
        current_ = read_run();
    }
    Run& r = runs_[current_];
    block_start_ = 0;
    block_got_ = std::min(block_bytes, r.size);
    if (r.size == 0 && r.read_failed) {
        block_failed_ = true;
        return false;
    }
    block = r.bytes.get();
    got = block_got_;
    return true;
}

void BlockRuns::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    got = 0;
    if (current_ < 0) return;
    const Run* r = &runs_[current_];
    uint32_t from = block_start_ + block_got_;
    if (from == r->size) {
        if (!r->read_failed && r->size == run_bytes_) {
            // The bytes after a full run are the next run's: read it now rather than later.
            if (next_ < 0) next_ = read_run();
            r = &runs_[next_];
            from = 0;
        }
        if (from == r->size && r->read_failed) {
            got = r->failed_look_ahead_got;
            std::memcpy(bytes, r->failed_look_ahead, got);
            return;
        }
    }
    got = std::min<uint32_t>(4, r->size - from);
    std::memcpy(bytes, r->bytes.get() + from, got);
}

bool BlockRuns::pass(uint32_t n) {
    if (current_ >= 0 && n > 0) {
        Run& r = runs_[current_];
        n = std::min(n, block_got_);
        if (r.pass_end != block_start_) {
            // Not contiguous with what was passed before in this run: that goes out as a piece.
            queue_passed(current_);
            r.pass_start = block_start_;
        }
        r.pass_end = block_start_ + n;
    }
    return !write_failed_.load();
}

bool BlockRuns::finish() {
    if (current_ >= 0) release_run(current_);
    if (next_ >= 0) release_run(next_);
    current_ = next_ = -1;
    if (writer_) writer_->drain();
    return !write_failed_.load();
}

// The passed bytes of a run not yet queued go to the writer, or are written at once without one.
void BlockRuns::queue_passed(int32_t index) {
    Run& r = runs_[index];
    if (r.pass_end <= r.pass_start) return;
    const uint32_t start = r.pass_start, length = r.pass_end - r.pass_start;
    r.pass_start = r.pass_end;
    if (writing_behind()) {
        {
            platform::LockGuard hold(lock_);
            ++r.writes_pending;
        }
        writer_->send({&BlockRuns::write_piece, this, index, start, length});
        return;
    }
    write_out(r.bytes.get() + start, length);
}

// One piece to the output. A write that fails is made again block by block from where it stopped,
// so that the blocks before the failing one reach the file as the model's block writes would.
// After a failure nothing more is written, as the model stops at its failed write.
void BlockRuns::write_out(const unsigned char* bytes, uint32_t length) {
    if (write_failed_.load()) return;
    if (output_ && output_->write(bytes, length)) {
        output_written_ += length;
        return;
    }
    write_failed_.store(true);
    uint64_t at;
    if (!output_ || !output_->seek(0, platform::SeekFrom::current, at) || at < output_written_ ||
        at - output_written_ > length)
        return;
    uint32_t done = static_cast<uint32_t>(at - output_written_);
    while (done < length) {
        const uint32_t end = std::min(length, (done / block_bytes + 1) * block_bytes);
        if (!output_->write(bytes + done, end - done)) return;
        done = end;
    }
    output_written_ += length;
    write_failed_.store(false);  // the failure did not come back: the piece is written whole
}

void BlockRuns::release_run(int32_t index) {
    queue_passed(index);
    bool free_now;
    {
        platform::LockGuard hold(lock_);
        Run& r = runs_[index];
        r.held = false;
        free_now = r.writes_pending == 0;
        if (free_now) free_.push_back(index);
    }
    if (free_now) free_runs_.post();
}

void BlockRuns::written(int32_t index) {
    bool free_now;
    {
        platform::LockGuard hold(lock_);
        Run& r = runs_[index];
        free_now = --r.writes_pending == 0 && !r.held;
        if (free_now) free_.push_back(index);
    }
    if (free_now) free_runs_.post();
}

void BlockRuns::write_piece(void* self, int32_t run, uint32_t start, uint32_t length) {
    auto& runs = *static_cast<BlockRuns*>(self);
    runs.write_out(runs.runs_[run].bytes.get() + start, length);
    runs.written(run);
}

}  // namespace pulldown
