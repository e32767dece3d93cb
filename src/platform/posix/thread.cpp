// Threads, the lock and the clock on POSIX systems.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <ctime>
#include <new>

namespace platform {
namespace {

// Behind a Thread handle. The first waiter joins; later and concurrent waiters queue on the
// mutex behind it, so every wait returns only once the thread is gone.
struct ThreadState {
    pthread_t thread{};
    pthread_mutex_t join_mutex = PTHREAD_MUTEX_INITIALIZER;
    // Set under join_mutex, because a pthread may be joined only once. While it is false, release
    // has to detach the thread instead.
    bool joined = false;
};

// Lives on the heap because start may return before the new thread has read it. Once
// pthread_create succeeds, the block belongs to thread_main.
struct StartBlock {
    Thread::Routine routine;
    void* argument;
};

void* thread_main(void* p) {
    StartBlock start = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    start.routine(start.argument);
    return nullptr;
}

// Lock keeps its mutex in 64 raw bytes aligned to 16, so that thread.h needs no pthread header;
// this stops the build if the mutex outgrows them.
static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16);

pthread_mutex_t* mutex_of(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }

}  // namespace

bool Thread::start(Routine routine, void* argument, Thread& out) {
    // Releases a thread that out already held, without waiting for it, and leaves out invalid if
    // the start fails.
    out = Thread();
    auto* state = new (std::nothrow) ThreadState;
    auto* block = new (std::nothrow) StartBlock{routine, argument};
    if (!state || !block) {
        delete state;
        delete block;
        return false;
    }
    // The routine may already be running before handle_ is set below, so it must not count on out
    // being filled in.
    if (pthread_create(&state->thread, nullptr, thread_main, block) != 0) {
        delete state;
        delete block;
        return false;
    }
    out.handle_ = reinterpret_cast<intptr_t>(state);
    return true;
}

void Thread::wait() const {
    auto* state = reinterpret_cast<ThreadState*>(handle_);
    if (!state) return;
    pthread_mutex_lock(&state->join_mutex);
    if (!state->joined) {
        pthread_join(state->thread, nullptr);
        state->joined = true;
    }
    pthread_mutex_unlock(&state->join_mutex);
}

// No wait may be under way on this handle, since the mutex and state are freed here. The thread
// itself may still run: thread_main touches only its StartBlock, never the ThreadState.
void Thread::release() {
    auto* state = reinterpret_cast<ThreadState*>(handle_);
    if (!state) return;
    handle_ = 0;
    if (!state->joined) pthread_detach(state->thread);
    pthread_mutex_destroy(&state->join_mutex);
    delete state;
}

Lock::Lock() { pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr); }
Lock::~Lock() { pthread_mutex_destroy(mutex_of(storage_)); }
void Lock::acquire() { pthread_mutex_lock(mutex_of(storage_)); }
void Lock::release() { pthread_mutex_unlock(mutex_of(storage_)); }

namespace {

struct SemaphoreState {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int32_t count;
    bool made;
};
static_assert(sizeof(SemaphoreState) <= 128 && alignof(SemaphoreState) <= 16);

SemaphoreState* semaphore_of(unsigned char* storage) { return reinterpret_cast<SemaphoreState*>(storage); }

}  // namespace

Semaphore::Semaphore(int32_t initial) {
    auto* s = new (storage_) SemaphoreState{};
    s->count = initial;
    s->made = pthread_mutex_init(&s->mutex, nullptr) == 0;
    // The destructor skips a semaphore that was not made, so the mutex is undone here when only
    // the condition variable fails.
    if (s->made && pthread_cond_init(&s->changed, nullptr) != 0) {
        pthread_mutex_destroy(&s->mutex);
        s->made = false;
    }
}

Semaphore::~Semaphore() {
    auto* s = semaphore_of(storage_);
    if (!s->made) return;
    pthread_cond_destroy(&s->changed);
    pthread_mutex_destroy(&s->mutex);
}

bool Semaphore::valid() const { return reinterpret_cast<const SemaphoreState*>(storage_)->made; }

void Semaphore::wait() {
    auto* s = semaphore_of(storage_);
    // Sleeping gives up the mutex and waking takes it back. The count is tested again after each
    // wake, since wakes can be spurious or another waiter may have taken the count first.
    pthread_mutex_lock(&s->mutex);
    while (s->count == 0) pthread_cond_wait(&s->changed, &s->mutex);
    --s->count;
    pthread_mutex_unlock(&s->mutex);
}

void Semaphore::post() {
    auto* s = semaphore_of(storage_);
    pthread_mutex_lock(&s->mutex);
    ++s->count;
    // One post gives one count, so waking one waiter is enough. Signalling under the mutex keeps a
    // waiter from taking the count and destroying the semaphore before the signal is done.
    pthread_cond_signal(&s->changed);
    pthread_mutex_unlock(&s->mutex);
}

int32_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // 0 means the calling thread, whose mask is read: a thread confined to 4 of 16 processors gets
    // 4. A failed call counts as 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

int64_t wall_clock_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace platform
