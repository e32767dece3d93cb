// Threads, lock and clock through the Windows kernel.
//
// The library's unload step waits for a running worker, and it runs under the loader's lock. A
// thread's own ending needs that lock too, so the wait cannot be for the thread handle. Each
// thread therefore signals an event of its own as its very last act and ends in the same breath:
// its routine returns, then the thread jumps into the system's SetEvent, which returns into
// CloseHandle, which returns into ExitThread. No code of this library runs after the signal, so
// the library may be unmapped as soon as the event is set.
//
// A new thread also needs the loader's lock once, to start. Starting returns only when the thread
// runs its routine, so an unload that follows at once finds a thread that can end without it.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace platform {
namespace {

struct Control {
    HANDLE thread;
    HANDLE done;  // set when the thread has left the library for good
};

struct StartBlock {
    Thread::Routine routine;
    void* argument;
    HANDLE started;  // set once the thread runs; the starter owns it
    HANDLE done;  // the thread's own duplicate, closed on its way out
    void* set_event;
    void* close_handle;
    void* exit_thread;
};

[[noreturn]] void signal_and_exit(HANDLE done, void* set_event, void* close_handle, void* exit_thread) {
    // Stack, from the top: SetEvent's return (CloseHandle) and argument, CloseHandle's return
    // (ExitThread) and argument, ExitThread's unused return and its exit code 0.
    asm volatile(
        "pushl $0\n\t"
        "pushl $0\n\t"
        "pushl %0\n\t"
        "pushl %1\n\t"
        "pushl %0\n\t"
        "pushl %2\n\t"
        "jmp *%3\n\t"
        :
        : "r"(done), "r"(exit_thread), "r"(close_handle), "r"(set_event)
        : "memory");
    __builtin_unreachable();
}

DWORD WINAPI thread_main(LPVOID parameter) {
    // The starter frees the block once it sees the signal.
    StartBlock block = *static_cast<StartBlock*>(parameter);
    SetEvent(block.started);
    block.routine(block.argument);
    signal_and_exit(block.done, block.set_event, block.close_handle, block.exit_thread);
}

void* system_entry(const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

CRITICAL_SECTION* section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

}  // namespace

bool Thread::start(Routine routine, void* argument, Thread& out) {
    auto* control = new (std::nothrow) Control{nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    auto* block = new (std::nothrow)
        StartBlock{routine,          argument, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr,
                   system_entry("SetEvent"), system_entry("CloseHandle"), system_entry("ExitThread")};
    bool ready = control && block && control->done && block->started && block->set_event && block->close_handle &&
                 block->exit_thread &&
                 DuplicateHandle(GetCurrentProcess(), control->done, GetCurrentProcess(), &block->done, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS);
    if (ready) control->thread = CreateThread(nullptr, 0, thread_main, block, 0, nullptr);
    if (!ready || !control->thread) {
        if (block && block->done) CloseHandle(block->done);
        if (block && block->started) CloseHandle(block->started);
        if (control && control->done) CloseHandle(control->done);
        delete block;
        delete control;
        return false;
    }
    WaitForSingleObject(block->started, INFINITE);
    CloseHandle(block->started);
    delete block;
    out = Thread();
    out.handle_ = reinterpret_cast<intptr_t>(control);
    return true;
}

void Thread::wait() const {
    if (!handle_) return;
    auto* control = reinterpret_cast<Control*>(handle_);
    // A thread cannot wait for its own end.
    if (GetThreadId(control->thread) == GetCurrentThreadId()) return;
    WaitForSingleObject(control->done, INFINITE);
}

void Thread::release() {
    if (!handle_) return;
    auto* control = reinterpret_cast<Control*>(handle_);
    CloseHandle(control->thread);
    CloseHandle(control->done);
    delete control;
    handle_ = 0;
}

Lock::Lock() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof storage_);
    new (storage_) CRITICAL_SECTION;
    InitializeCriticalSection(section(storage_));
}

Lock::~Lock() { DeleteCriticalSection(section(storage_)); }

void Lock::acquire() { EnterCriticalSection(section(storage_)); }

void Lock::release() { LeaveCriticalSection(section(storage_)); }

namespace {

// A count under a critical section, waited for on a condition variable: no kernel object, so an
// uncontended post or wait stays in the process (Wine sends every wait on a kernel object through
// its server).
struct SemaphoreState {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    int32_t count;
};
static_assert(sizeof(SemaphoreState) <= 128);

SemaphoreState* semaphore_of(unsigned char* storage) { return reinterpret_cast<SemaphoreState*>(storage); }

}  // namespace

Semaphore::Semaphore(int32_t initial) {
    auto* s = new (storage_) SemaphoreState;
    InitializeCriticalSection(&s->lock);
    InitializeConditionVariable(&s->changed);
    s->count = initial;
}

Semaphore::~Semaphore() { DeleteCriticalSection(&semaphore_of(storage_)->lock); }

bool Semaphore::valid() const { return true; }

void Semaphore::wait() {
    auto* s = semaphore_of(storage_);
    EnterCriticalSection(&s->lock);
    while (s->count == 0) SleepConditionVariableCS(&s->changed, &s->lock, INFINITE);
    --s->count;
    LeaveCriticalSection(&s->lock);
}

void Semaphore::post() {
    auto* s = semaphore_of(storage_);
    EnterCriticalSection(&s->lock);
    ++s->count;
    LeaveCriticalSection(&s->lock);
    WakeConditionVariable(&s->changed);
}

int32_t available_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    int32_t n = 0;
    for (; process; process &= process - 1) ++n;
    return n > 0 ? n : 1;
}

int64_t wall_clock_seconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // 100 ns ticks since 1601; the Unix epoch is 11644473600 s later.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace platform
