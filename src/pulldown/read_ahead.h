// A file read ahead of its use on a thread of its own, for an edit in place, which only reads.
//
// A job that writes no copy is as fast as its reads and its walk; with the reads (the kernel's
// copies) on a second thread the walk alone sets the pace. The file is read in chunks of 256 KB
// into a ring; the user takes them in order, writes into them as it likes, and gives them back,
// holding at most two at a time (the current one and the next, for a look-ahead). Without a
// thread (none could be started) each chunk is read as it is taken. Reads name their offsets, so
// the file's position is never used.
//
//   start(file, from)    reads from offset `from` on
//   take()               the next chunk (waits for it); its size is below chunk_bytes only at the
//                        end of the file, and a failed read ends the chunks there
//   give_back()          the oldest chunk taken may be read into again
//   read(dst, n, got)    the next n bytes as one stream (got < n only at the end); false on a failure
//   stop()               ends the thread; chunks taken are no longer valid
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "platform/thread.h"

namespace pulldown {

class ReadAhead {
public:
    static constexpr uint32_t chunk_bytes = 256 * 1024;
    static constexpr int32_t chunk_count = 8;

    struct Chunk {
        std::unique_ptr<unsigned char[]> bytes;
        uint32_t size = 0;
        bool failed = false;
        bool last() const { return failed || size < chunk_bytes; }
    };

    ReadAhead() = default;
    ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    bool start(platform::File& file, uint64_t from);
    Chunk* take();
    void give_back();
    bool read(unsigned char* dst, uint32_t n, uint32_t& got);
    void stop();

private:
    void fill(Chunk& c);
    static void reader_main(void* self);

    platform::File* file_ = nullptr;
    uint64_t offset_ = 0;  // where the next chunk is read; the reader's alone while it runs
    Chunk chunks_[chunk_count];
    Chunk ended_;          // what take() gives once the last chunk has been taken
    int64_t taken_ = 0, given_back_ = 0;
    bool last_taken_ = false;
    Chunk* reading_ = nullptr;  // read()'s chunk
    uint32_t reading_at_ = 0;
    // Made anew for each reader thread, with the counts of a ring whose chunks are all free.
    std::unique_ptr<platform::Semaphore> free_, filled_;
    std::atomic<bool> stopping_{false};
    platform::Thread reader_;
};

}  // namespace pulldown
