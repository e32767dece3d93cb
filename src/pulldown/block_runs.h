// Large reads and writes behind the 32 KB blocks of the stream buffer.
//
// The stream buffer reads its input in blocks of 32768 bytes, looks up to 4 bytes past a full
// block, and appends each block it has passed to the output. Each of those system calls copies
// little, so the copies of the kernel set the pace. The runs do the same I/O in runs of many
// blocks: the input is read a run at a time and handed out block by block, in place (bits are
// overwritten in the run itself), and the passed blocks are written a run at a time, on the writer
// queue's thread when one runs (platform/write_queue.h), while the next run is walked.
//
// What the stream buffer sees does not change: the same bytes per block, the same look-ahead
// bytes, a failed read met at the same block (a run whose read fails is read again block by block,
// and the 4 bytes a look-ahead borrows at the failing block are read as the model reads them), and
// only passed bytes are ever written, in order, so the output holds a prefix of what the stream
// buffer has written at any time and all of it once finish() has returned. Memory stays at the
// ring of runs, whatever the input's size.
//
//   use_writer(queue)      where runs are written from the next begin() on: the queue's thread
//                          while it runs, else the calling thread (null: always the calling thread)
//   begin(input)           a new input, read on from where it stands
//   set_output(output)     where passed bytes go, once the output file is held
//   next_block(block, got) the next block, in place and writable, and its size (0 at the end);
//                          false when the read of that block failed
//   look_ahead(bytes, got) up to 4 bytes after the current block, as one read of 4 bytes there
//                          gives them
//   pass(n)                the first n bytes of the current block go to the output; false once a
//                          write has failed
//   finish()               the end of the input's use: every passed byte written; false if a
//                          write failed
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/thread.h"
#include "platform/write_queue.h"

namespace pulldown {

class BlockRuns {
public:
    static constexpr uint32_t block_bytes = 32768;
    // Measured fastest between 128 KB and 1 MB on Linux: larger runs lose to the zeroing of new
    // page-cache pages. Under Wine too, runs of 1 MB (a plain copy loop's size) were slower.
    static constexpr uint32_t default_run_blocks = 8;  // 256 KB
    // Two runs for the stream buffer (the current one and the one a look-ahead reads early), the
    // rest queued for the writer.
    static constexpr int32_t default_runs = 8;

    explicit BlockRuns(uint32_t run_blocks = default_run_blocks, int32_t runs = default_runs);
    ~BlockRuns();
    BlockRuns(const BlockRuns&) = delete;
    BlockRuns& operator=(const BlockRuns&) = delete;

    void use_writer(platform::WriteQueue* writer) { writer_ = writer; }
    void begin(platform::File& input);
    // Written only when it changes, before the first piece for it is queued: the writer thread
    // reads it for every piece.
    void set_output(platform::File& output) {
        if (output_ != &output) output_ = &output;
    }
    bool next_block(unsigned char*& block, uint32_t& got);
    void look_ahead(unsigned char (&bytes)[4], uint32_t& got);
    bool pass(uint32_t n);
    bool finish();

private:
    struct Run {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t size = 0;          // bytes read into it
        bool read_failed = false;   // the block read at `size` failed
        unsigned char failed_look_ahead[4] = {};
        uint32_t failed_look_ahead_got = 0;
        uint32_t pass_start = 0;    // passed bytes not yet queued: [pass_start, pass_end)
        uint32_t pass_end = 0;
        int32_t writes_pending = 0; // queued pieces not yet written (guarded by lock_)
        bool held = false;          // the stream buffer may still use it (guarded by lock_)
    };
    bool allocate();
    int32_t take_free_run();
    int32_t read_run();
    void read_run_by_blocks(Run& run, uint32_t got_before_failure);
    void queue_passed(int32_t index);
    void release_run(int32_t index);
    void written(int32_t index);
    void write_out(const unsigned char* bytes, uint32_t length);
    // A queued piece of a run, on the writer's thread.
    static void write_piece(void* self, int32_t run, uint32_t start, uint32_t length);
    bool writing_behind() const { return writer_ && writer_->running(); }

    const uint32_t run_bytes_;
    const int32_t run_count_;
    std::vector<Run> runs_;

    platform::File* input_ = nullptr;
    platform::File* output_ = nullptr;
    bool input_ended_ = false;   // a read gave fewer bytes than asked: the end of the file
    bool input_failed_ = false;  // a block read failed; nothing more is read
    int32_t current_ = -1;       // the run of the current block
    int32_t next_ = -1;          // the run after it, read early for a look-ahead
    uint32_t block_start_ = 0;   // the current block in its run
    uint32_t block_got_ = 0;
    bool block_failed_ = false;  // the current block is the one whose read failed

    // Shared with the writer thread.
    platform::WriteQueue* writer_ = nullptr;
    platform::Lock lock_;
    platform::Semaphore free_runs_;
    std::vector<int32_t> free_;  // guarded by lock_
    std::atomic<bool> write_failed_{false};
    uint64_t output_written_ = 0;  // bytes written since begin(); by whichever thread writes
};

}  // namespace pulldown
