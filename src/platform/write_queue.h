// One writer thread and its queue: pieces handed over in order are written on the writer thread
// while the caller goes on. Only one thread hands pieces over at a time.
//
// Start it from a thread that may start threads: on Windows not from a job's worker, since a new
// thread needs the loader's lock, which an unload holds while it waits for that worker. Stopping
// needs no lock (a thread's last act signals its end), so any thread may stop it.
//
//   start()       the writer thread; true if it runs (or already ran)
//   stop()        every piece queued so far written, then the thread ends; waits for that end
//   running()     whether it was started and not stopped
//   send(piece)   queues a piece; waits while the queue is full
//   drain()       waits until every piece sent before it has been written
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace platform {

class WriteQueue {
public:
    // What the writer does with a piece: the owner's routine, called on the writer thread with the
    // piece's numbers, which the owner gives their meaning (a buffer, a place in it, a length).
    struct Piece {
        void (*write)(void* owner, int32_t slot, uint32_t start, uint32_t length);
        void* owner;
        int32_t slot;
        uint32_t start, length;
    };
    static constexpr int32_t capacity = 128;

    WriteQueue() = default;
    ~WriteQueue() { stop(); }
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    bool start();
    void stop();
    bool running() const { return thread_.valid(); }
    void send(const Piece& piece);
    void drain();

private:
    enum class Kind : uint8_t { write, drain, stop };
    struct Entry {
        Kind kind;
        Piece piece;
    };
    void put(const Entry& entry);
    static void writer_main(void* self);

    Lock lock_;
    Semaphore queued_{0};
    Semaphore free_{capacity};
    Semaphore drained_{0};
    Entry ring_[capacity] = {};  // guarded by lock_
    int32_t head_ = 0, count_ = 0;
    Thread thread_;
};

}  // namespace platform
