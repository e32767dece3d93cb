// Threads, the lock and the clock on POSIX systems.
#include "platform/thread.h"

#include <pthread.h>

#include <ctime>
#include <new>

namespace platform {
namespace {

// Behind a Thread handle. The first waiter joins; later and concurrent waiters queue on the
// mutex behind it, so every wait returns only once the thread is gone.
struct ThreadState {
    pthread_t thread{};
    pthread_mutex_t join_mutex = PTHREAD_MUTEX_INITIALIZER;
    bool joined = false;
};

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

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16);

pthread_mutex_t* mutex_of(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }

}  // namespace

bool Thread::start(Routine routine, void* argument, Thread& out) {
    out = Thread();
    auto* state = new (std::nothrow) ThreadState;
    auto* block = new (std::nothrow) StartBlock{routine, argument};
    if (!state || !block) {
        delete state;
        delete block;
        return false;
    }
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

int64_t wall_clock_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace platform
