// The stream buffer: the input and output files and the one 32 KB block between them.
//
// The input is read block by block into one buffer; bits are overwritten in the buffer in place
// (by the bit cursor), and each block goes to the output once it has been passed. This is the only
// code that does file I/O for a job.
//
// The 32 KB block is the model of every count, flush, look-ahead and failure; the system calls
// themselves go through the block runs (block_runs.h) when input and output are files on a disk:
// reads and writes of 256 KB, the block a place in a run, the writes made behind on a writer
// thread when one was started. The literal cursor, the reference the fast paths are checked
// against, keeps the plain block I/O, and so do pipes and devices.
//
//   open_input(path)        opens the input (other readers allowed) and learns its size
//   set_output_name(name)   the file the output goes to; opened by create_output, or at the first
//                           written byte when it is not held yet
//   create_output()         opens the output, creating it if missing; an existing file keeps its
//                           bytes until the job's first byte is written
//   start()                 the bookkeeping of a newly opened input; reads the first block
//   read_block(passed)      writes the first `passed` bytes of the current block to the output
//                           (nothing before the first read), then reads the next block
//   flush(passed)           the closing write of the current block's first `passed` bytes
//   look_ahead(bytes, got)  reads up to 4 bytes past the block and moves the input back at once
//   write(bytes, n)         appends n bytes to the output, creating it when it is not held
//   complete_end_code()     appends 0xB7 when the input file itself ends with a sequence end code
//   claim_output()          the output becomes the job's even if nothing was written: old bytes go
//   discard_output()        a job that writes nothing (a dry run, a look at the stream): no output
//                           file is opened, made or changed, and every write succeeds unwritten
//   stop_reading()          the input ends after the current block, for a look at its start only
//   block(), block_size()   the current block (writable) and its valid bytes
//   size(), position()      the input's size; how far it has been read (look-aheads undone)
//   flushes()               writes of a block to the output since the last start()
//   files_are_one()         whether the input and the output are one file under two names
//   close()                 waits until every passed byte is written, then releases both files; an
//                           output that received nothing is left as it was found (removed if this
//                           job created it)
//   use_runs(on)            the I/O from the next start(): through the runs, or plain block by block
//   start_writer()          the writer thread of the runs; called on a thread that may start threads,
//                           before the worker runs (on Windows not under the loader's lock)
//   stop_writer()           ends it; the job calls it as it ends, before it tells the host
//
// Operations that can fail return a Status that holds the error the job reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/file.h"
#include "pulldown/block_runs.h"
#include "pulldown/status.h"

namespace pulldown {

constexpr int32_t block_capacity = 32768;

// How an operation ended: ok, or the error of its failure.
struct [[nodiscard]] Status {
    Error error = Error::none;
    bool ok() const { return error == Error::none; }
};
inline constexpr Status ok_status{};

class BlockStream {
public:
    // stop: read before every block; once it is set the next read fails (the library is unloading).
    explicit BlockStream(const std::atomic<int32_t>* stop = nullptr) : stop_(stop) {}
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    Status open_input(const char* path);
    void set_output_name(const char* name) { output_name_ = name; }
    Status create_output();
    Status start();
    Status read_block(int32_t passed);
    Status flush(int32_t passed);
    Status look_ahead(unsigned char (&bytes)[4], uint32_t& got);
    Status write(const unsigned char* bytes, uint32_t n);
    Status complete_end_code();
    Status claim_output();
    void discard_output() { discard_ = true; }
    void stop_reading() { stopped_ = true; }
    bool files_are_one() const;
    void close();
    void use_runs(bool on) { use_runs_ = on; }
    bool start_writer() { return runs_.start_writer(); }
    void stop_writer() { runs_.stop_writer(); }

    unsigned char* block() { return block_; }
    const unsigned char* block() const { return block_; }
    int32_t block_size() const { return block_size_; }
    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    // A double, like the byte counts it was once multiplied with; it holds whole numbers exactly.
    double flushes() const { return flushes_; }

    // Forgets the files and the counters of a job; the block and the sizes stay.
    void reset();

private:
    static_assert(BlockRuns::block_bytes == block_capacity);
    // The first n bytes of the current block to the output through the runs.
    Status pass_to_runs(uint32_t n);
    // Waits until the runs have written what was passed; false if a write failed. From then on the
    // block is our own buffer again and the I/O plain.
    bool finish_runs();

    unsigned char own_block_[block_capacity] = {};
    unsigned char* block_ = own_block_;  // own_block_, or the block's place in the current run
    int32_t block_size_ = 0;
    bool block_pending_ = false;  // a block has been read, so the next flush has something to write
    double flushes_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;  // where input_ stands: bytes read, less look-aheads undone
    platform::File input_;
    platform::File output_;
    const char* output_name_ = "pulldown.m2v";
    // A job that ends before its first write leaves the output path as it found it: a file that
    // was there keeps its bytes until the first write, and a file this job made is removed.
    bool output_created_ = false;  // no file of that name was there
    bool output_begun_ = false;    // the old contents are gone and the job's own are going in
    bool discard_ = false;         // nothing goes to a file
    bool stopped_ = false;         // the input ends here
    const std::atomic<int32_t>* stop_;
    BlockRuns runs_;
    bool use_runs_ = true;
    bool runs_active_ = false;    // the runs serve the input of this start()
    bool output_on_disk_ = false; // the output is a file on a disk, which the runs write to
};

}  // namespace pulldown
