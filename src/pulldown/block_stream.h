// The stream buffer: the input and output files and the one 32 KB block between them.
//
// The input is read block by block into one buffer; bits are overwritten in the buffer in place
// (by the bit cursor), and each block goes to the output once it has been passed. This and the
// sources and sinks it picks (block_runs.h, block_output.h, container_io.h) are the only code that
// does file I/O for a job.
//
// The 32 KB block is the model of every count, flush, look-ahead and failure. Where the blocks come
// from and where they go are chosen once, as a source and a sink, and the walk never knows which:
// a file on a disk is read in runs (block_runs.h: reads of 256 KB, the block a place in a run), and
// for an edit in place read and searched ahead on helper threads (scanned_runs.h), a pipe or a
// device block by block; the output is a file written from the runs (behind, on the
// writer queue's thread when it runs), a pipe or a device written block by block, or nothing (a
// dry run, a look at a stream). The one writer queue serves a container's parts too. The literal cursor, the reference the fast paths are checked
// against, keeps the plain blocks both ways. The output file is put in place only when the job
// has finished (block_output.h).
//
//   open_input(path)        opens the input (other readers allowed) and learns its size
//   open_in_place(path, cancel)  opens the input for an edit written back into it (in_place.h),
//                           locked, an unfinished earlier edit of it rolled back first; with
//                           discard_output() the changes are only counted. put_output_in_place()
//                           then writes them (a cancel seen meanwhile puts the file back) and
//                           close() before it leaves the file as it was
//   in_place_changes(), in_place_bytes(), in_place_cancelled()   what the edit found and did
//   set_output_name(name)   the file the output goes to; opened by create_output, or at the first
//                           written byte when it is not held yet
//   create_output()         opens the output; an existing file keeps its bytes until the job is
//                           put in place, and one beside which no new file can be made is refused
//                           unless write_directly(true) was asked
//   start()                 the bookkeeping of a newly opened input; chooses the source and reads
//                           the first block
//   read_block(passed)      writes the first `passed` bytes of the current block to the output
//                           (nothing before the first read), then reads the next block
//   flush(passed)           the closing write of the current block's first `passed` bytes
//   look_ahead(bytes, got)  reads up to 4 bytes past the block and moves the input back at once
//   write(bytes, n)         appends n bytes to the output, creating it when it is not held
//   complete_end_code()     appends 0xB7 when the input itself ends with a sequence end code
//   claim_output()          the output becomes the job's even if nothing was written
//   put_output_in_place()   the finished job's output takes the output's name
//   abandon_output()        what was written is of no use: close() keeps nothing of it
//   discard_output()        a job that writes nothing (a dry run, a look at the stream): no output
//                           file is opened, made or changed, and every write succeeds unwritten
//   stop_reading()          the input ends after the current block, for a look at its start only
//   block(), block_size()   the current block and its valid bytes
//   byte_to_rewrite(pos)    the byte at pos of the current block, about to be rewritten; an edit
//                           in place keeps its value as read (the block's rewritten bytes)
//   size(), position()      the input's size; how far it has been read (look-aheads undone)
//   flushes()               writes of a block to the output since the last start()
//   files_are_one()         whether the input and the output are one file under two names
//   close()                 waits until every passed byte is written, then releases both files; an
//                           output not put in place is a job that stopped part-way: a file that
//                           was there stays as it was, a new path keeps what was written
//   use_runs(on)            the I/O from the next start(): through the runs, or plain block by block
//   use_container(kind, c, retime)  from the next start(): the blocks are the video chosen inside a
//                           program or transport stream, the rest of its file kept, its time stamps
//                           made to follow the video's timing with retime (container_io.h)
//   container_damage()      that container's packets that could not be read
//   start_writer()          the writer queue's thread (platform/write_queue.h); called on a thread
//                           that may start threads, before the worker runs, never by the worker
//   stop_writer()           ends it, every queued write made; it may run through many jobs
//
// Operations that can fail return a Status that holds the error the job reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "container/demux.h"

#include "platform/file.h"
#include "pulldown/block_output.h"
#include "pulldown/block_runs.h"
#include "pulldown/scanned_runs.h"
#include "pulldown/status.h"

namespace pulldown {

constexpr int32_t block_capacity = 32768;

// How an operation ended: ok, or the error of its failure.
struct [[nodiscard]] Status {
    Error error = Error::none;
    bool ok() const { return error == Error::none; }
};
inline constexpr Status ok_status{};

// Where the blocks come from. A source hands out the input's bytes as 32 KB blocks, in order; a
// source of the video payload inside a container's packets fits the same calls.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    // The next block, writable in place until the next call, and its size (0 at the end); false
    // when its read failed.
    virtual bool next_block(unsigned char*& block, uint32_t& got) = 0;
    // Up to 4 bytes after the current block, as one read of 4 bytes there gives them; the next
    // block is the same afterwards.
    virtual Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) = 0;
    // The input's last 4 bytes; false if there are fewer or they cannot be read.
    virtual bool last_bytes(unsigned char (&bytes)[4]) = 0;
    // No block is used any more; false if a write of blocks from where they lie failed.
    virtual bool finish() { return true; }
    // Where the prefixes that end in the current block end (their 0x01 bytes' places, rising), when
    // the source has searched it ahead; false when it has not.
    virtual bool searched(std::span<const uint32_t>& prefix_ends) const {
        (void)prefix_ends;
        return false;
    }
    // A copy of the bytes after the i-th of those prefixes (ScannedRuns::after_bytes).
    virtual const unsigned char* bytes_after(size_t i) const {
        (void)i;
        return nullptr;
    }
};

// A byte of the current block the walk has rewritten, and its value as read; a block's are in
// rising order of place, each once.
struct RewrittenByte {
    int32_t place;
    unsigned char was;
};
using RewrittenBytes = std::vector<RewrittenByte>;

// Where passed bytes go.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // The first n bytes of the block the source handed out last.
    virtual Status pass(const unsigned char* block, uint32_t n) { return write(block, n); }
    // n bytes, after everything passed before.
    virtual Status write(const unsigned char* bytes, uint32_t n) = 0;
};

class ContainerIo;
struct InPlaceParts;

class BlockStream {
public:
    // stop: read before every block; once it is set the next read fails (the library is unloading).
    explicit BlockStream(const std::atomic<int32_t>* stop = nullptr);
    ~BlockStream();
    BlockStream(const BlockStream&) = delete;
    BlockStream& operator=(const BlockStream&) = delete;

    Status open_input(const char* path);
    Status open_in_place(const char* path, const std::atomic<int32_t>* cancel);
    uint64_t in_place_changes() const;
    uint64_t in_place_bytes() const;
    bool in_place_cancelled() const;
    void set_output_name(const char* name) { output_name_ = name; }
    void write_directly(bool on) { write_directly_ = on; }
    Status create_output();
    Status start();
    Status read_block(int32_t passed);
    Status flush(int32_t passed);
    Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) { return source_->look_ahead(bytes, got); }
    Status write(const unsigned char* bytes, uint32_t n);
    Status complete_end_code();
    Status claim_output();
    Status put_output_in_place();
    void abandon_output() { output_.abandon(); }
    void discard_output() { discard_ = true; }
    void stop_reading() { stopped_ = true; }
    bool files_are_one() const { return output_.is(input_); }
    void close();
    void use_runs(bool on) { use_runs_ = on; }
    void use_container(container::Kind kind, container::VideoChoice choice, bool retime = false) {
        container_kind_ = kind;
        container_choice_ = choice;
        container_retime_ = retime;
    }
    // The container's packets that could not be read, of the last input (kept after close()).
    const container::Damage& container_damage() const { return container_damage_; }
    bool start_writer() { return writer_.start(); }
    void stop_writer() { writer_.stop(); }

    unsigned char& byte_to_rewrite(int32_t pos) {
        copy_at_ = -1;  // the copy is of the bytes as read
        // The cursor only moves on, so a byte rewritten bit by bit is the last one kept.
        if (keep_rewritten_ && (rewritten_.empty() || rewritten_.back().place != pos))
            rewritten_.push_back({pos, block_[pos]});
        return block_[pos];
    }
    // The first place i from pos on in the current block where its byte ends a start code prefix,
    // with zeros (0 to 2) zero bytes just before pos counting as its start (mpeg2::find_prefix_end);
    // the block's size less pos when there is none. Looked up where the source searched ahead.
    size_t find_prefix_end(int32_t pos, int zeros);
    // The bytes of the current block from pos on (ScannedRuns::after_bytes of them where the block
    // holds as many): the source's copy of them where a search has just found a prefix ending
    // before pos, so that a header is read without fetching the block from another processor.
    const unsigned char* bytes_at(int32_t pos) const { return pos == copy_at_ ? copy_ : block_ + pos; }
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
    static_assert(BlockRuns::block_bytes == block_capacity && ScannedRuns::block_bytes == block_capacity);

    // The input block by block into the stream's own block; a look-ahead moves the input and back.
    class PlainSource : public BlockSource {
    public:
        PlainSource(platform::File& input, unsigned char* block) : input_(input), block_(block) {}
        bool next_block(unsigned char*& block, uint32_t& got) override;
        Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override;
        bool last_bytes(unsigned char (&bytes)[4]) override;

    protected:
        platform::File& input_;
        unsigned char* block_;
    };
    // A pipe or a device, which cannot move back: the bytes a look-ahead reads are kept and begin
    // the next block, and the last 4 bytes are known once the input has ended.
    class PipeSource : public PlainSource {
    public:
        using PlainSource::PlainSource;
        void begin() { ahead_got_ = seen_ = 0, ahead_taken_ = ended_ = ahead_failed_ = false; }
        bool next_block(unsigned char*& block, uint32_t& got) override;
        Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override;
        bool last_bytes(unsigned char (&bytes)[4]) override;

    private:
        void remember(const unsigned char* bytes, uint32_t n);
        unsigned char ahead_[4] = {}, last_[4] = {};
        uint32_t ahead_got_ = 0;
        uint64_t seen_ = 0;  // bytes read from the input
        bool ahead_taken_ = false, ended_ = false, ahead_failed_ = false;
    };
    // A file on a disk through the runs: the blocks lie in the runs, and so do the look-aheads.
    class RunSource : public PlainSource {
    public:
        RunSource(platform::File& input, unsigned char* block, BlockRuns& runs) : PlainSource(input, block), runs_(runs) {}
        bool next_block(unsigned char*& block, uint32_t& got) override;
        Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override;
        bool finish() override { return runs_.finish(); }

    private:
        BlockRuns& runs_;
    };
    // A file on a disk read and searched ahead on helper threads (scanned_runs.h): an edit in place.
    class ScannedSource : public PlainSource {
    public:
        using PlainSource::PlainSource;
        ScannedRuns runs;
        bool next_block(unsigned char*& block, uint32_t& got) override;
        Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override;
        bool finish() override {
            runs.finish();
            return true;
        }
        bool searched(std::span<const uint32_t>& prefix_ends) const override;
        const unsigned char* bytes_after(size_t i) const override { return runs.bytes_after(i); }
    };
    // Each write to the output as it comes: pipes, devices, and every output of plain blocks.
    class PlainSink : public BlockSink {
    public:
        explicit PlainSink(OutputFile& output) : output_(output) {}
        Status write(const unsigned char* bytes, uint32_t n) override;

    protected:
        OutputFile& output_;
    };
    // A file on a disk fed from the runs: a passed block is written from its place in its run.
    class RunSink : public PlainSink {
    public:
        RunSink(OutputFile& output, BlockRuns& runs) : PlainSink(output), runs_(runs) {}
        Status pass(const unsigned char* block, uint32_t n) override;

    private:
        BlockRuns& runs_;
    };
    // Nothing is written, and every write succeeds.
    class NoSink : public BlockSink {
    public:
        Status write(const unsigned char*, uint32_t) override { return ok_status; }
    };

    // The helpers that read and search an edit in place ahead; false if none could start.
    bool start_scanned();
    // How many helpers read ahead for an edit in place.
    static int32_t read_helpers();
    // The sink of the chosen source and of the output, opening the output if it is not held yet.
    Status choose_sink();
    // The end of the source's use; from then on the block is our own and the I/O plain.
    bool finish_source();

    unsigned char own_block_[block_capacity] = {};
    unsigned char* block_ = own_block_;  // own_block_, or the block's place in the current run
    int32_t block_size_ = 0;
    bool block_pending_ = false;  // a block has been read, so the next flush has something to write
    double flushes_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;  // where the input stands: bytes read, less look-aheads undone
    platform::File input_;
    OutputFile output_;
    const char* output_name_ = "pulldown.m2v";
    bool write_directly_ = false;  // an existing file may be written in place
    bool discard_ = false;  // nothing goes to a file
    bool stopped_ = false;  // the input ends here
    bool use_runs_ = true;
    const std::atomic<int32_t>* stop_;
    // Declared before the runs and the container's copy that hand it writes, so that it outlives them.
    platform::WriteQueue writer_;
    BlockRuns runs_;
    PlainSource plain_source_{input_, own_block_};
    RunSource run_source_{input_, own_block_, runs_};
    PipeSource pipe_source_{input_, own_block_};
    PlainSink plain_sink_{output_};
    RunSink run_sink_{output_, runs_};
    NoSink no_sink_;
    std::unique_ptr<ScannedSource> scanned_source_;  // made for each input it reads
    BlockSource* source_ = &plain_source_;
    bool searched_ = false;  // the current block's prefixes are known
    std::span<const uint32_t> prefix_ends_;
    int32_t copy_at_ = -1;  // where copy_ holds the block's bytes
    const unsigned char* copy_ = nullptr;
    BlockSink* sink_ = nullptr;  // none until the output is held or discarded
    container::Kind container_kind_ = container::Kind::elementary;
    container::VideoChoice container_choice_;
    bool container_retime_ = false;  // its time stamps follow the video's timing
    std::unique_ptr<ContainerIo> container_;  // while a container's video is the input
    std::unique_ptr<InPlaceParts> in_place_;  // from open_in_place() to the next open
    const std::atomic<int32_t>* cancel_ = nullptr;  // of the in-place job
    bool keep_rewritten_ = false;  // an edit in place: the current block's rewritten bytes are kept
    RewrittenBytes rewritten_;
    container::Damage container_damage_;
    void end_container();
};

}  // namespace pulldown
