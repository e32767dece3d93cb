// The writer queue over the system's threads, lock and semaphores: the same on every system.
#include "platform/write_queue.h"

namespace platform {

bool WriteQueue::start() {
    if (thread_.valid()) return true;
    if (!queued_.valid() || !free_.valid() || !drained_.valid()) return false;
    return Thread::start(writer_main, this, thread_);
}

void WriteQueue::stop() {
    if (!thread_.valid()) return;
    put({Kind::stop, {}});
    thread_.wait();
    thread_ = Thread();
}

void WriteQueue::send(const Piece& piece) { put({Kind::write, piece}); }

void WriteQueue::drain() {
    if (!thread_.valid()) return;
    put({Kind::drain, {}});
    drained_.wait();
}

void WriteQueue::put(const Entry& entry) {
    free_.wait();
    {
        LockGuard hold(lock_);
        ring_[(head_ + count_) % capacity] = entry;
        ++count_;
    }
    queued_.post();
}

void WriteQueue::writer_main(void* self) {
    auto& queue = *static_cast<WriteQueue*>(self);
    for (;;) {
        queue.queued_.wait();
        Entry entry;
        {
            LockGuard hold(queue.lock_);
            entry = queue.ring_[queue.head_];
            queue.head_ = (queue.head_ + 1) % capacity;
            --queue.count_;
        }
        queue.free_.post();
        switch (entry.kind) {
            case Kind::stop:
                return;
            case Kind::drain:
                queue.drained_.post();
                break;
            case Kind::write:
                entry.piece.write(entry.piece.owner, entry.piece.slot, entry.piece.start, entry.piece.length);
                break;
        }
    }
}

}  // namespace platform
