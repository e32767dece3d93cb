// Threads with a wait, a lock, a semaphore, the processor count and the wall clock: all the editor
// asks of the system.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// A started thread. Move-only.
// wait() may be called any number of times, from several threads at once; each call returns once
// the thread has ended completely (its routine has returned and it runs none of our code any more),
// so a library may unload right after it. Destroying a Thread releases the handle without waiting,
// which a thread may also do to its own handle.
class Thread {
public:
    using Routine = void (*)(void* argument);

    Thread() = default;
    ~Thread() { release(); }
    Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    Thread& operator=(Thread&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            other.handle_ = 0;
        }
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts routine(argument) at once with the default stack size; false if it could not start.
    static bool start(Routine routine, void* argument, Thread& out);

    bool valid() const { return handle_ != 0; }
    // Waits, with no time limit, until the thread has ended. Does not release the handle.
    void wait() const;

private:
    void release();
    intptr_t handle_ = 0;
};

// A non-recursive lock.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void acquire();
    void release();

private:
    alignas(16) unsigned char storage_[64];
};

class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.acquire(); }
    ~LockGuard() { lock_.release(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

// A counting semaphore: wait() takes one count, waiting while there is none; post() gives one.
class Semaphore {
public:
    explicit Semaphore(int32_t initial = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    // False when the system could not make it; then it must not be used.
    bool valid() const;
    void wait();
    void post();

private:
    alignas(16) unsigned char storage_[128];
};

// Waits for a pipe's other end that may never come. A thread names up to two flags of its own;
// while one of them is non-zero, a file operation of that thread that would wait for a pipe
// (an open, a read, a write) waits no longer: it fails, and wait_given_up() says why. The waits
// look at the flags every few milliseconds. A thread that names no flags waits as long as it takes.
void set_wait_flags(const std::atomic<int32_t>* first, const std::atomic<int32_t>* second);
bool wait_flag_set();    // one of the calling thread's flags is set now
void give_up_wait();     // a file operation of the calling thread failed because of its flags
bool wait_given_up();    // such a failure came since the thread last named its flags

// Processors this process may run on (at least 1).
int32_t available_processors();

// The wall clock in whole seconds.
int64_t wall_clock_seconds();

}  // namespace platform
