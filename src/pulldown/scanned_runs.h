// A file read and searched ahead on helper threads, for a job that writes no copy (an edit in place).
//
// Reading a file held in the system's cache is a copy out of it, and that copy, with the search for
// start code prefixes over every byte, is most of such a job's time on one thread. Here each helper
// reads runs of its own at their offsets into a ring of slots and finds the prefixes in them, so
// that the walk's thread neither copies the file nor searches it: it asks where the next prefix ends
// (prefix_ends) and reads only the bytes of the headers. A run is read with the two bytes before it,
// so that a prefix begun in the run before is found where it ends.
//
// The blocks, the look-aheads and the failures are those of the runs (block_runs.h): a run whose read
// fails, or that a helper could not read, is read again on the walk's thread block by block, and the
// failure stands where a block read meets it. Memory stays at the ring.
//
//   begin(input, helpers)  starts helpers (1, 2 or 4, at most `helpers`) on the input from its start;
//                          false if they could not all start
//                          (then nothing is read here). The job runs in the tool's own process,
//                          never in the library, so its worker may start them.
//   next_block(block, got) the next block, in place and writable, and its size (0 at the end);
//                          false when the read of that block failed
//   searched()             whether the current block was searched ahead (not one read again)
//   prefix_ends()          then where the prefixes that end in it end: the places of their 0x01
//                          bytes, rising
//   bytes_after(i)         a copy of the after_bytes bytes after the i-th (zeros past the run)
//   look_ahead(bytes, got) up to 4 bytes after the current block, as one read of 4 bytes there gives
//   finish()               the helpers stopped and gone; no block is used any more
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"

namespace pulldown {

class ScannedRuns {
public:
    static constexpr uint32_t block_bytes = 32768;
    static constexpr uint32_t run_bytes = 8 * block_bytes;
    static constexpr int32_t slots = 16;
    static constexpr int32_t helpers_most = 4;
    static_assert(slots % helpers_most == 0);
    static constexpr uint32_t after_bytes = 32;

    ScannedRuns();
    ~ScannedRuns() { finish(); }
    ScannedRuns(const ScannedRuns&) = delete;
    ScannedRuns& operator=(const ScannedRuns&) = delete;

    bool begin(platform::File& input, int32_t helpers);
    bool next_block(unsigned char*& block, uint32_t& got);
    bool searched() const { return block_searched_; }
    std::span<const uint32_t> prefix_ends() const { return {block_places_.data(), block_places_.size()}; }
    // The copy of the bytes after the i-th of them, the helper's: read there, the walk's thread
    // need not fetch the block's bytes from the helper's processor.
    const unsigned char* bytes_after(size_t i) const { return block_after_[i]; }
    void look_ahead(unsigned char (&bytes)[4], uint32_t& got);
    void finish();

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> bytes;  // two bytes before the run, then the run
        uint32_t size = 0;                       // bytes of the run read
        bool read_failed = false;                // a helper's read failed: read again by the walk
        bool ended = false;                      // fewer bytes than a run: the end of the file
        bool searched = false;                   // prefix_ends holds its prefixes
        std::vector<uint32_t> prefix_ends;       // places in the run
        std::vector<unsigned char> after;        // after_bytes for each
        platform::Semaphore filled{0};
        platform::Semaphore free{1};
    };
    struct Helper {
        ScannedRuns* runs;
        int32_t first, stride;  // its runs: first, first + stride, ...
    };
    static void help(void* argument);
    void fill(Slot& slot, int64_t run, bool block_by_block);
    Slot& slot_of(int64_t run) { return slots_[static_cast<size_t>(run % slots)]; }
    // The run `run` filled and held by the walk (waited for once).
    Slot& take(int64_t run);

    std::vector<Slot> slots_;
    std::vector<platform::Thread> threads_;
    std::vector<Helper> helper_args_;
    int32_t helper_count_ = 0;
    std::atomic<bool> stop_{false};
    platform::File* input_ = nullptr;

    // The walk's side.
    int64_t current_ = -1;       // the run of the current block
    int64_t taken_most_ = -1;    // runs up to this one have been waited for
    uint32_t block_start_ = 0, block_got_ = 0;
    bool block_failed_ = false, block_searched_ = false;
    size_t prefix_at_ = 0;       // the current block's first prefix in its run's list
    std::vector<uint32_t> block_places_;  // the current block's prefixes, in the block
    std::vector<const unsigned char*> block_after_;
    unsigned char failed_look_ahead_[4] = {};
    uint32_t failed_look_ahead_got_ = 0;
};

}  // namespace pulldown
