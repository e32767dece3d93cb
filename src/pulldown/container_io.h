// The video inside a program or transport stream as the blocks of the stream buffer.
//
// The source hands out the video elementary stream (the payloads of the video's PES packets, laid
// end to end) in 32 KB blocks, the sink takes the edited blocks back, and one PayloadCopy between
// them writes the file in its own order with only the video's bytes changed. Nothing is ever added:
// no end code goes inside a container, so last_bytes() has none to give. With a writer queue that
// runs (platform/write_queue.h) the parts of the file are written on its thread while the next ones
// are walked.
//
//   finish()          the finished job's close: the rest of the file as it is (the input's size)
//   source.finish()   a stopped job: what was written back so far
//   position()        how far the file has been read
//   read_ahead(helpers)  an edit in place of a file read from its start: helper threads read the
//                     file's runs ahead and find the start code prefixes in them (scanned_runs.h),
//                     so that the walk's thread neither copies the file out of the system's cache
//                     nor searches the video: a block's prefixes are those found in the file
//                     inside the video's payload runs, and those whose bytes straddle two runs
//                     (a PES header between them), looked at where the runs join. False (the file
//                     read and searched here) if they cannot start. Only the tool's own process
//                     asks, never the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "container/payload_copy.h"
#include "platform/thread.h"
#include "platform/write_queue.h"
#include "pulldown/block_output.h"
#include "pulldown/block_stream.h"
#include "pulldown/scanned_runs.h"

namespace pulldown {

class InPlaceEdit;

// The first n bytes (or fewer) of the video inside a container, read from where the file stands.
size_t read_container_video(platform::File& input, container::Kind kind, container::VideoChoice choice,
                            unsigned char* dst, size_t n);

class ContainerIo {
public:
    // discard: nothing is written (a dry run, a look at the stream). retime: the container's time
    // stamps follow the video's new timing (a job that adds or removes pull-down). writer: where
    // the parts are written while it runs; else, or when null, on the calling thread.
    ContainerIo(container::Kind kind, container::VideoChoice choice, platform::File& input, OutputFile& output, bool discard,
                bool retime = false, platform::WriteQueue* writer = nullptr);
    ~ContainerIo();
    ContainerIo(const ContainerIo&) = delete;
    ContainerIo& operator=(const ContainerIo&) = delete;

    // An edit in place: nothing written, and a block with rewritten bytes goes to `edit` as the
    // change it may be; the others are only counted as given back. With retime the container's
    // time stamps that move are changes too (a dry run counts them as well).
    void edit_in_place(InPlaceEdit& edit, const RewrittenBytes& rewritten);
    bool read_ahead(int32_t helpers);
    BlockSource& source() { return source_; }
    BlockSink& sink() { return sink_; }
    bool finish() {
        const bool ok = copy_.finish();
        return end_read_ahead() && ok && drain();
    }
    uint64_t position() const { return copy_.position(); }
    const container::Damage& damage() const { return copy_.demuxer().damage(); }

private:
    friend size_t read_container_video(platform::File&, container::Kind, container::VideoChoice, unsigned char*,
                                       size_t);
    class Source : public BlockSource {
    public:
        explicit Source(ContainerIo& io) : io_(io) {}
        bool next_block(unsigned char*& block, uint32_t& got) override;
        Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override;
        bool last_bytes(unsigned char (&)[4]) override { return false; }
        bool finish() override {
            const bool ok = io_.copy_.finish_written();
            return io_.end_read_ahead() && ok && io_.drain();
        }
        bool searched(std::span<const uint32_t>& prefix_ends) const override;
        // The block holds the bytes after a prefix: read there.
        const unsigned char* bytes_after(size_t i) const override { return block_ + ends_[i] + 1; }

    private:
        // The block's prefixes from the file's (the runs' lists) and those across its runs' joins.
        void find_prefixes();
        ContainerIo& io_;
        unsigned char block_[block_capacity] = {};
        std::vector<container::PayloadCopy::Gathered> gathered_;
        std::vector<uint32_t> ends_;
        bool searched_ = false;
        unsigned char before_[2] = {0xFF, 0xFF};  // the video's two bytes before the block
    };
    class Sink : public BlockSink {
    public:
        explicit Sink(container::PayloadCopy& copy) : copy_(copy) {}
        Status pass(const unsigned char* block, uint32_t n) override;
        Status write(const unsigned char* bytes, uint32_t n) override;
        const RewrittenBytes* rewritten = nullptr;  // of an edit in place

    private:
        container::PayloadCopy& copy_;
    };

    static constexpr int32_t queued_parts = 4;
    bool write_now(const uint8_t* bytes, size_t n);
    // The next bytes of the file: from the runs read ahead, else read here.
    bool read_next(uint8_t* dst, size_t n, size_t& got);
    // The helpers stopped; the input then stands where the copy has read to.
    bool end_read_ahead();
    // n bytes of the input from offset; the input stands where it stood afterwards.
    bool read_at(uint64_t offset, uint8_t* dst, size_t n);
    bool queue(std::vector<uint8_t>& bytes);
    // Every queued part written; false if a write failed.
    bool drain();
    // A queued part, on the writer's thread.
    static void write_part(void* self, int32_t slot, uint32_t, uint32_t);

    platform::File& input_;
    OutputFile& output_;
    const bool discard_;
    const bool retime_;
    container::PayloadCopy copy_;
    Source source_{*this};
    Sink sink_{copy_};
    std::unique_ptr<ScannedRuns> ahead_;  // while helpers read ahead
    const unsigned char* ahead_block_ = nullptr;
    uint32_t ahead_left_ = 0;  // bytes of ahead_block_ not given yet
    uint64_t ahead_at_ = 0;    // the file offset of the next block of the runs
    // Where the prefixes found in the runs read end (file offsets of their 0x01 bytes), from the
    // video's read position on; a run not searched ahead (read again here) loses them for good.
    std::deque<uint64_t> file_prefixes_;
    bool prefixes_lost_ = false;
    static constexpr size_t prefixes_most = 1 << 20;  // more, in a stretch without video: lost

    // What the writer shares: parts in slots, each queued or free (then written, and its bytes
    // reused for the copy's next part).
    platform::WriteQueue* writer_ = nullptr;
    platform::Lock lock_;
    platform::Semaphore free_slots_{queued_parts};
    std::vector<uint8_t> parts_[queued_parts];
    std::vector<int32_t> free_;  // guarded by lock_
    bool write_failed_ = false;  // guarded by lock_
};

}  // namespace pulldown
