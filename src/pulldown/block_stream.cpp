#include "pulldown/block_stream.h"

#include <algorithm>
#include <cstring>

#include "mpeg2/start_code_scan.h"
#include "mpeg2/start_codes.h"
#include "pulldown/container_io.h"
#include "pulldown/in_place.h"

namespace pulldown {
namespace {

constexpr unsigned char end_code[4] = {0x00, 0x00, 0x01, static_cast<unsigned char>(mpeg2::start_code::sequence_end)};

}  // namespace

bool BlockStream::PlainSource::next_block(unsigned char*& block, uint32_t& got) {
    block = block_;
    return input_.read(block_, block_capacity, got);
}

Status BlockStream::PlainSource::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    uint64_t where;
    if (!input_.seek(0, platform::SeekFrom::current, where)) return {Error::cannot_get_position};
    got = 0;
    if (!input_.read(bytes, 4, got)) got = 0;
    if (!input_.seek(-static_cast<int64_t>(got), platform::SeekFrom::current, where))
        return {Error::cannot_reset_position};
    return ok_status;
}

bool BlockStream::PlainSource::last_bytes(unsigned char (&bytes)[4]) {
    uint64_t where;
    uint32_t got = 0;
    return input_.seek(-4, platform::SeekFrom::end, where) && input_.read(bytes, 4, got) && got == 4;
}

bool BlockStream::PipeSource::next_block(unsigned char*& block, uint32_t& got) {
    block = block_;
    got = 0;
    if (ahead_failed_) return false;
    // The bytes a look-ahead took from the pipe begin the block.
    uint32_t have = ahead_got_;
    std::memcpy(block_, ahead_, ahead_got_);
    ahead_got_ = 0;
    ahead_taken_ = false;
    if (!ended_) {
        uint32_t more = 0;
        if (!input_.read(block_ + have, block_capacity - have, more)) return false;
        remember(block_ + have, more);
        have += more;
        ended_ = have < static_cast<uint32_t>(block_capacity);
    }
    got = have;
    return true;
}

Status BlockStream::PipeSource::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    // Read from the pipe only once a peek needs them, as a file is, and kept for the next block.
    if (!ahead_taken_ && !ended_) {
        if (!input_.read(ahead_, 4, ahead_got_)) {
            ahead_failed_ = true;  // met as the next block's read
            ahead_got_ = 0;
        }
        remember(ahead_, ahead_got_);
        ended_ = ahead_got_ < 4;
    }
    ahead_taken_ = true;
    std::memcpy(bytes, ahead_, ahead_got_);
    got = ahead_got_;
    return ok_status;
}

bool BlockStream::PipeSource::last_bytes(unsigned char (&bytes)[4]) {
    // Known only once the input has ended; a job stopped before then does not look further.
    if (!ended_ || ahead_failed_ || seen_ < 4) return false;
    std::memcpy(bytes, last_, 4);
    return true;
}

void BlockStream::PipeSource::remember(const unsigned char* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        std::memmove(last_, last_ + 1, 3);
        last_[3] = bytes[i];
    }
    seen_ += n;
}

bool BlockStream::RunSource::next_block(unsigned char*& block, uint32_t& got) {
    if (runs_.next_block(block, got)) return true;
    block = block_;  // the run's bytes may be on their way out: never written into again
    return false;
}

Status BlockStream::RunSource::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    // The runs hold the bytes, or read them as this read would: the input does not move.
    runs_.look_ahead(bytes, got);
    return ok_status;
}

bool BlockStream::ScannedSource::next_block(unsigned char*& block, uint32_t& got) {
    if (runs.next_block(block, got)) return true;
    block = block_;
    return false;
}

Status BlockStream::ScannedSource::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    runs.look_ahead(bytes, got);
    return ok_status;
}

bool BlockStream::ScannedSource::searched(std::span<const uint32_t>& prefix_ends) const {
    if (!runs.searched()) return false;
    prefix_ends = runs.prefix_ends();
    return true;
}

Status BlockStream::PlainSink::write(const unsigned char* bytes, uint32_t n) {
    if (n == 0) return ok_status;
    // Before the job's first byte goes out, the output's old bytes make way.
    if (!output_.claim() || !output_.file().write(bytes, n)) return {Error::cannot_write};
    return ok_status;
}

Status BlockStream::RunSink::pass(const unsigned char*, uint32_t n) {
    if (n == 0) return ok_status;
    if (!output_.claim()) return {Error::cannot_write};
    runs_.set_output(output_.file());
    if (!runs_.pass(n)) return {Error::cannot_write};
    return ok_status;
}

struct InPlaceParts {
    explicit InPlaceParts(const RewrittenBytes& rewritten) : sink(source, edit, rewritten) {}
    InPlaceEdit edit;
    InPlaceSource source;
    InPlaceSink sink;
};

BlockStream::BlockStream(const std::atomic<int32_t>* stop) : stop_(stop) { runs_.use_writer(&writer_); }
BlockStream::~BlockStream() = default;

void BlockStream::reset() {
    close();
    output_name_ = "pulldown.m2v";
    write_directly_ = false;
    flushes_ = 0;
    block_pending_ = false;
    discard_ = false;
    stopped_ = false;
}

Status BlockStream::open_input(const char* path) {
    in_place_.reset();
    keep_rewritten_ = false;
    input_ = platform::File::open_read_shared(path);
    if (!input_.valid()) return {Error::cannot_open_input};
    if (!input_.size(size_)) size_ = 0;
    position_ = 0;
    block_size_ = 0;
    return ok_status;
}

Status BlockStream::open_in_place(const char* path, const std::atomic<int32_t>* cancel) {
    in_place_.reset();
    bool in_use = false;
    input_ = platform::File::open_read_write(path, &in_use);
    if (!input_.valid()) return {in_use ? Error::in_place_busy : Error::cannot_open_in_place};
    if (!input_.is_regular()) return {Error::cannot_open_in_place};
    if (!input_.try_lock()) return {Error::in_place_busy};
    // A journal left by a job that died goes first: its file must be the original again.
    switch (roll_back_unfinished(input_, path).what) {
        case Recovery::none:
        case Recovery::torn:
        case Recovery::rolled_back: break;
        case Recovery::busy: return {Error::in_place_busy};
        case Recovery::foreign: return {Error::foreign_journal};
        case Recovery::failed: return {Error::cannot_roll_back};
    }
    // Reads at an offset move a Windows handle's position: the walk reads from the start.
    uint64_t where = 0;
    if (!input_.seek(0, platform::SeekFrom::current, where) ||
        !input_.seek(-static_cast<int64_t>(where), platform::SeekFrom::current, where) || where != 0)
        return {Error::cannot_reset_position};
    in_place_ = std::make_unique<InPlaceParts>(rewritten_);
    if (Status s = in_place_->edit.begin(input_, path, discard_); !s.ok()) return s;
    cancel_ = cancel;
    if (!input_.size(size_)) size_ = 0;
    position_ = 0;
    block_size_ = 0;
    return ok_status;
}

uint64_t BlockStream::in_place_changes() const { return in_place_ ? in_place_->edit.changes() : 0; }
uint64_t BlockStream::in_place_bytes() const { return in_place_ ? in_place_->edit.changed_bytes() : 0; }
bool BlockStream::in_place_cancelled() const { return in_place_ && in_place_->edit.cancelled(); }

Status BlockStream::create_output() {
    if (discard_) return ok_status;
    sink_ = nullptr;  // chosen anew for this output
    if (!output_.open(output_name_, write_directly_)) return {Error::cannot_create_output};
    return ok_status;
}

Status BlockStream::claim_output() {
    if (!output_.claim()) return {Error::cannot_write};
    return ok_status;
}

Status BlockStream::put_output_in_place() {
    // A container's bytes after the video's last edit, as they are.
    if (container_ && !container_->finish()) return {Error::cannot_write};
    if (in_place_) return in_place_->edit.apply(cancel_);
    if (!output_.put_in_place()) return {Error::cannot_write};
    return ok_status;
}

Status BlockStream::start() {
    // The output bookkeeping restarts with the input, so every block reaches the output even when
    // a job was started without being configured anew.
    flushes_ = 0;
    block_pending_ = false;
    finish_source();
    // A pipe or a device is read block by block, the bytes a look-ahead reads kept for the next block:
    // the runs would wait for whole runs from a pipe, and a pipe cannot move back after a look-ahead.
    end_container();
    container_damage_ = {};
    if (container_kind_ == container::Kind::program || container_kind_ == container::Kind::transport ||
        container_kind_ == container::Kind::transport_m2ts) {
        container_ = std::make_unique<ContainerIo>(container_kind_, container_choice_, input_, output_,
                                                   discard_ || in_place_, container_retime_, &writer_);
        if (in_place_) container_->edit_in_place(in_place_->edit, rewritten_);
        // A program stream is read ahead on helpers where they may run (more than two were measured
        // slower); a transport stream's 184-byte payloads join so often that looking at each join
        // costs more than the search it saves, so it is read here, as is everything else.
        if (in_place_ && container_kind_ == container::Kind::program && use_runs_ && input_.is_regular() &&
            platform::available_processors() >= 3)
            container_->read_ahead(std::min(read_helpers(), 2));
        source_ = &container_->source();
    } else if (in_place_ && use_runs_ && input_.is_regular() && platform::available_processors() >= 3 &&
               start_scanned()) {
        source_ = scanned_source_.get();
    } else if (use_runs_ && input_.is_regular()) {
        runs_.begin(input_);
        source_ = &run_source_;
    } else if (!input_.is_regular()) {
        pipe_source_.begin();
        source_ = &pipe_source_;
    }
    if (in_place_ && !container_) {
        in_place_->source.wrap(source_, in_place_->edit);
        source_ = &in_place_->source;
    }
    keep_rewritten_ = in_place_ != nullptr;
    rewritten_.clear();
    sink_ = nullptr;
    if (discard_ || output_.valid() || in_place_)
        if (Status s = choose_sink(); !s.ok()) return s;
    return read_block(0);
}

int32_t BlockStream::read_helpers() {
    // Helpers for the walk's thread and the system's: more were measured no faster.
    return std::min(platform::available_processors() - 1, ScannedRuns::helpers_most);
}

bool BlockStream::start_scanned() {
    scanned_source_ = std::make_unique<ScannedSource>(input_, own_block_);
    if (scanned_source_->runs.begin(input_, read_helpers())) return true;
    scanned_source_.reset();
    return false;
}

size_t BlockStream::find_prefix_end(int32_t pos, int zeros) {
    const size_t n = static_cast<size_t>(block_size_ - pos);
    if (!searched_) return mpeg2::find_prefix_end(block_ + pos, n, zeros);
    // A prefix ending at pos or pos + 1 begins before pos, in the zero bytes the search has passed.
    const uint32_t from = static_cast<uint32_t>(pos + 2 - zeros);
    const auto at = std::lower_bound(prefix_ends_.begin(), prefix_ends_.end(), from);
    if (at == prefix_ends_.end()) return n;
    copy_at_ = static_cast<int32_t>(*at) + 1;
    copy_ = source_->bytes_after(static_cast<size_t>(at - prefix_ends_.begin()));
    return *at - static_cast<uint32_t>(pos);
}

Status BlockStream::choose_sink() {
    if (in_place_) {
        sink_ = container_ ? &container_->sink() : static_cast<BlockSink*>(&in_place_->sink);
        return ok_status;
    }
    if (discard_) {
        // A container's copy still takes the video back, or it would hold the whole file.
        sink_ = container_ ? &container_->sink() : static_cast<BlockSink*>(&no_sink_);
        return ok_status;
    }
    if (!output_.valid())
        if (Status s = create_output(); !s.ok()) return s;
    if (container_) {
        sink_ = &container_->sink();
        return ok_status;
    }
    sink_ = source_ == &run_source_ && output_.on_disk() ? static_cast<BlockSink*>(&run_sink_) : &plain_sink_;
    return ok_status;
}

bool BlockStream::finish_source() {
    const bool ok = source_->finish();
    source_ = &plain_source_;
    block_ = own_block_;
    searched_ = false;
    copy_at_ = -1;
    if (sink_ == &run_sink_) sink_ = &plain_sink_;
    return ok;
}

Status BlockStream::write(const unsigned char* bytes, uint32_t n) {
    if (!sink_)
        if (Status s = choose_sink(); !s.ok()) return s;
    return sink_->write(bytes, n);
}

Status BlockStream::flush(int32_t passed) {
    if (block_pending_) {
        flushes_ += 1;
        if (!sink_)
            if (Status s = choose_sink(); !s.ok()) return s;
        if (Status s = sink_->pass(block_, static_cast<uint32_t>(passed > 0 ? passed : 0)); !s.ok()) return s;
    }
    rewritten_.clear();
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
    searched_ = false;
    copy_at_ = -1;
    if (!source_->next_block(block_, got)) return {Error::cannot_read};
    searched_ = source_->searched(prefix_ends_);
    position_ = container_ ? container_->position() : position_ + got;
    block_size_ = static_cast<int32_t>(got);
    return ok_status;
}

Status BlockStream::complete_end_code() {
    // Every block passed is in the file before the end code's last byte follows it. The source that
    // read the input knows its last bytes (a pipe's only from having read them).
    BlockSource* read_by = source_;
    if (!finish_source()) return {Error::cannot_write};
    if (container_) return ok_status;  // nothing is added inside a container
    unsigned char tail[4];
    if (read_by->last_bytes(tail) && std::memcmp(tail, end_code, 4) == 0) return write(&end_code[3], 1);
    return ok_status;
}

void BlockStream::end_container() {
    if (container_) container_damage_ = container_->damage();
    container_.reset();
}

void BlockStream::close() {
    finish_source();
    end_container();
    if (in_place_) in_place_->edit.abandon();
    input_.close();
    output_.close();
    sink_ = nullptr;
}

}  // namespace pulldown
