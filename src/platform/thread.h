// One thread with a wait, one lock, and the wall clock: all the editor asks of the system.
#pragma once

#include <cstdint>

namespace platform {

// A joinable thread. Move-only; a thread still held when destroyed is waited for.
class Thread {
public:
    using Routine = void (*)(void* argument);

    Thread() = default;
    ~Thread() { wait(); }
    Thread(Thread&& other) noexcept : handle_(other.handle_) { other.handle_ = 0; }
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts routine(argument) at once with the default stack size; false if it could not start.
    static bool start(Routine routine, void* argument, Thread& out);

    bool running() const { return handle_ != 0; }
    // Waits, with no time limit, until the thread has ended, then releases it.
    void wait();

private:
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

// The wall clock in whole seconds.
int64_t wall_clock_seconds();

}  // namespace platform
