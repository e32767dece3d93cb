// The runs read and searched ahead: helper h fills runs h, h + H, h + 2H, ... each into slot
// run % slots once the walk has let that slot go, and says so through the slot's semaphore; the walk
// takes the runs in order. Only a helper writes a slot between its free and its filled, only the walk
// between filled and free.
#include "pulldown/scanned_runs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mpeg2/start_code_scan.h"

namespace pulldown {
namespace {

constexpr uint32_t lead = 2;  // the bytes before a run that a prefix ending in it may begin in

}  // namespace

ScannedRuns::ScannedRuns() : slots_(slots) {}

bool ScannedRuns::begin(platform::File& input, int32_t helpers) {
    input_ = &input;
    for (Slot& s : slots_) {
        s.bytes.reset(new (std::nothrow) unsigned char[lead + run_bytes]);
        if (!s.bytes || !s.filled.valid() || !s.free.valid()) return false;
        s.prefix_ends.reserve(run_bytes / 256);
        s.after.reserve(run_bytes / 256 * after_bytes);
    }
    // A power of two, as the count of slots is: all the runs of a slot are then one helper's, which
    // fills them in order; with another count two helpers could wait for one slot, and either take it.
    helper_count_ = 1;
    while (helper_count_ * 2 <= std::min(helpers, helpers_most)) helper_count_ *= 2;
    helper_args_.resize(static_cast<size_t>(helper_count_));
    for (int32_t h = 0; h < helper_count_; ++h) {
        helper_args_[static_cast<size_t>(h)] = {this, h, helper_count_};
        platform::Thread t;
        if (!platform::Thread::start(&ScannedRuns::help, &helper_args_[static_cast<size_t>(h)], t)) {
            // The runs are dealt out among the helpers: one missing would leave its runs unread.
            helper_count_ = h;
            finish();
            return false;
        }
        threads_.push_back(std::move(t));
    }
    return true;
}

void ScannedRuns::help(void* argument) {
    const Helper& me = *static_cast<Helper*>(argument);
    ScannedRuns& runs = *me.runs;
    for (int64_t run = me.first;; run += me.stride) {
        Slot& slot = runs.slot_of(run);
        slot.free.wait();
        if (runs.stop_.load()) return;
        runs.fill(slot, run, false);
        const bool last = slot.ended;
        slot.filled.post();
        if (last) return;  // the runs after it are past the end
    }
}

// Reads the run into the slot and finds its prefixes. A helper reads it at once; the walk, after a
// helper's read failed, block by block, so that the failure is met at the block whose read fails,
// and searches those blocks itself.
void ScannedRuns::fill(Slot& slot, int64_t run, bool block_by_block) {
    unsigned char* bytes = slot.bytes.get();
    const uint64_t offset = static_cast<uint64_t>(run) * run_bytes;
    slot.size = 0;
    slot.read_failed = slot.ended = slot.searched = false;
    slot.prefix_ends.clear();
    slot.after.clear();
    uint32_t got = 0;
    if (block_by_block) {
        while (slot.size < run_bytes) {
            if (!input_->read_at(offset + slot.size, bytes + lead + slot.size, block_bytes, got)) {
                // What a look-ahead of 4 bytes reads at the start of the failing block.
                uint32_t look = 0;
                if (!input_->read_at(offset + slot.size, failed_look_ahead_, 4, look)) look = 0;
                failed_look_ahead_got_ = look;
                slot.read_failed = true;
                return;
            }
            slot.size += got;
            if (got < block_bytes) break;
        }
        slot.ended = slot.size < run_bytes;
        return;
    }
    if (run == 0) {
        bytes[0] = bytes[1] = 0xFF;  // no prefix begins before the file
    } else if (!input_->read_at(offset - lead, bytes, lead, got) || got < lead) {
        slot.read_failed = true;
        return;
    }
    if (!input_->read_at(offset, bytes + lead, run_bytes, got)) {
        slot.read_failed = true;
        return;
    }
    slot.size = got;
    slot.ended = got < run_bytes;
    const int zeros = bytes[1] != 0 ? 0 : bytes[0] != 0 ? 1 : 2;
    const unsigned char* p = bytes + lead;
    for (uint32_t at = 0, carried = static_cast<uint32_t>(zeros); at < slot.size;) {
        const size_t k = mpeg2::find_prefix_end(p + at, slot.size - at, static_cast<int>(carried));
        if (k >= slot.size - at) break;
        const uint32_t end = at + static_cast<uint32_t>(k);
        slot.prefix_ends.push_back(end);
        const uint32_t copied = std::min(after_bytes, slot.size - end - 1);
        slot.after.insert(slot.after.end(), p + end + 1, p + end + 1 + copied);
        slot.after.resize(slot.after.size() + (after_bytes - copied), 0);
        at = end + 1;
        carried = 0;  // the byte before is the 0x01 just found
    }
    slot.searched = true;
}

ScannedRuns::Slot& ScannedRuns::take(int64_t run) {
    Slot& slot = slot_of(run);
    if (run > taken_most_) {
        slot.filled.wait();
        taken_most_ = run;
        // A helper's failed read: read again here, where the failure is met block by block.
        if (slot.read_failed) fill(slot, run, true);
    }
    return slot;
}

bool ScannedRuns::next_block(unsigned char*& block, uint32_t& got) {
    got = 0;
    block_searched_ = false;
    block_places_.clear();
    block_after_.clear();
    if (block_failed_ || helper_count_ == 0) return false;
    Slot* slot = current_ >= 0 ? &slot_of(current_) : nullptr;
    if (slot && block_start_ + block_got_ < slot->size) {
        block_start_ += block_got_;
    } else if (slot && slot->read_failed) {
        block_failed_ = true;
        return false;
    } else if (slot && slot->ended) {
        block = slot->bytes.get() + lead + slot->size;
        block_start_ = slot->size;
        block_got_ = 0;
        return true;
    } else {
        if (slot) slot->free.post();  // the walk is done with it
        slot = &take(++current_);
        block_start_ = 0;
        prefix_at_ = 0;
        if (slot->size == 0 && slot->read_failed) {
            block_failed_ = true;
            return false;
        }
    }
    block_got_ = std::min(block_bytes, slot->size - block_start_);
    block = slot->bytes.get() + lead + block_start_;
    got = block_got_;
    block_searched_ = slot->searched;
    // The block's prefixes, in the block.
    const std::vector<uint32_t>& ends = slot->prefix_ends;
    while (prefix_at_ < ends.size() && ends[prefix_at_] < block_start_) ++prefix_at_;
    for (size_t i = prefix_at_; i < ends.size() && ends[i] < block_start_ + block_got_; ++i) {
        block_places_.push_back(ends[i] - block_start_);
        block_after_.push_back(slot->after.data() + i * after_bytes);
    }
    return true;
}

void ScannedRuns::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    got = 0;
    if (current_ < 0) return;
    const Slot* slot = &slot_of(current_);
    uint32_t from = block_start_ + block_got_;
    if (from == slot->size) {
        if (!slot->read_failed && !slot->ended) {
            // The bytes after a full run are the next run's.
            slot = &take(current_ + 1);
            from = 0;
        }
        if (from == slot->size && slot->read_failed) {
            got = failed_look_ahead_got_;
            std::memcpy(bytes, failed_look_ahead_, got);
            return;
        }
    }
    got = std::min<uint32_t>(4, slot->size - from);
    std::memcpy(bytes, slot->bytes.get() + lead + from, got);
}

void ScannedRuns::finish() {
    if (threads_.empty()) return;
    stop_.store(true);
    for (Slot& s : slots_) s.free.post();  // a helper waiting for a slot wakes and sees the stop
    for (platform::Thread& t : threads_) t.wait();
    threads_.clear();
    helper_count_ = 0;
    current_ = -1;
}

}  // namespace pulldown
