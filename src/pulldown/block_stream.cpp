#include "pulldown/block_stream.h"

#include <cstring>

namespace pulldown {
namespace {

constexpr unsigned char end_code[4] = {0x00, 0x00, 0x01, 0xB7};

}  // namespace

void BlockStream::reset() {
    close();
    output_name_ = "pulldown.m2v";
    flushes_ = 0;
    block_pending_ = false;
    discard_ = false;
    stopped_ = false;
}

Status BlockStream::open_input(const char* path) {
    input_ = platform::File::open_read_shared(path);
    if (!input_.valid()) return {Error::cannot_open_input};
    if (!input_.size(size_)) size_ = 0;
    position_ = 0;
    block_size_ = 0;
    return ok_status;
}

Status BlockStream::create_output() {
    if (discard_) return ok_status;
    output_ = platform::File::open_for_replacing(output_name_, output_created_);
    output_begun_ = false;
    if (!output_.valid()) return {Error::cannot_create_output};
    output_on_disk_ = output_.is_regular();
    return ok_status;
}

Status BlockStream::claim_output() {
    if (!output_.valid() || output_begun_) return ok_status;
    if (!output_.discard_contents()) return {Error::cannot_write};
    output_begun_ = true;
    return ok_status;
}

Status BlockStream::start() {
    // The output bookkeeping restarts with the input, so every block reaches the output even when
    // a job was started without being configured anew.
    flushes_ = 0;
    block_pending_ = false;
    finish_runs();
    // A pipe or a device keeps the plain block I/O: the runs would wait for whole runs from a pipe,
    // and the look-ahead's moves, which only a file on a disk always allows, stay the model's.
    runs_active_ = use_runs_ && input_.is_regular();
    if (runs_active_) runs_.begin(input_);
    return read_block(0);
}

Status BlockStream::pass_to_runs(uint32_t n) {
    if (discard_) return ok_status;
    if (!output_.valid())
        if (Status s = create_output(); !s.ok()) return s;
    if (n == 0) return ok_status;
    if (Status s = claim_output(); !s.ok()) return s;
    if (!output_on_disk_) {
        // A pipe or a device as the output is written block by block, as the model writes it.
        if (!output_.write(block_, n)) return {Error::cannot_write};
        return ok_status;
    }
    runs_.set_output(output_);
    if (!runs_.pass(n)) return {Error::cannot_write};
    return ok_status;
}

bool BlockStream::finish_runs() {
    if (!runs_active_) return true;
    runs_active_ = false;
    block_ = own_block_;
    return runs_.finish();
}

Status BlockStream::write(const unsigned char* bytes, uint32_t n) {
    if (discard_) return ok_status;
    if (!output_.valid())
        if (Status s = create_output(); !s.ok()) return s;
    if (n == 0) return ok_status;
    // Before the job's first byte goes out, the output's old bytes make way.
    if (Status s = claim_output(); !s.ok()) return s;
    if (!output_.write(bytes, n)) return {Error::cannot_write};
    return ok_status;
}

Status BlockStream::flush(int32_t passed) {
    if (block_pending_) {
        flushes_ += 1;
        const uint32_t n = static_cast<uint32_t>(passed > 0 ? passed : 0);
        if (Status s = runs_active_ ? pass_to_runs(n) : write(block_, n); !s.ok()) return s;
    }
    block_pending_ = true;
    return ok_status;
}

Status BlockStream::read_block(int32_t passed) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) return {Error::library_unloaded};
    if (Status s = flush(passed); !s.ok()) return s;
    uint32_t got = 0;
    if (stopped_) {
        block_size_ = 0;
        return ok_status;
    }
    if (runs_active_) {
        unsigned char* in_run = nullptr;
        if (!runs_.next_block(in_run, got)) {
            block_ = own_block_;  // the run's bytes may be on their way out: never written into again
            return {Error::cannot_read};
        }
        block_ = in_run;
    } else if (!input_.read(block_, block_capacity, got)) {
        return {Error::cannot_read};
    }
    position_ += got;
    block_size_ = static_cast<int32_t>(got);
    return ok_status;
}

Status BlockStream::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    if (runs_active_) {
        // The runs hold the bytes, or read them as this read would: the input does not move.
        runs_.look_ahead(bytes, got);
        return ok_status;
    }
    uint64_t where;
    if (!input_.seek(0, platform::SeekFrom::current, where)) return {Error::cannot_get_position};
    got = 0;
    if (!input_.read(bytes, 4, got)) got = 0;
    if (!input_.seek(-static_cast<int64_t>(got), platform::SeekFrom::current, where))
        return {Error::cannot_reset_position};
    return ok_status;
}

Status BlockStream::complete_end_code() {
    // Every block passed is in the file before the end code's last byte follows it.
    if (!finish_runs()) return {Error::cannot_write};
    uint64_t where;
    unsigned char tail[4];
    uint32_t got = 0;
    if (input_.seek(-4, platform::SeekFrom::end, where) && input_.read(tail, 4, got) && got == 4 &&
        std::memcmp(tail, end_code, 4) == 0)
        return write(&end_code[3], 1);
    return ok_status;
}

bool BlockStream::files_are_one() const {
    platform::FileId input, output;
    return input_.identity(input) && output_.identity(output) && input == output;
}

void BlockStream::close() {
    finish_runs();
    input_.close();
    const bool remove = output_.valid() && output_created_ && !output_begun_;
    output_.close();
    if (remove) platform::remove_file(output_name_);
    output_created_ = false;
    output_begun_ = false;
}

}  // namespace pulldown
