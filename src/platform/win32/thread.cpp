// Threads, lock and clock through the Windows kernel.
//
// A thread started here holds a reference to the module whose code it runs and ends with
// FreeLibraryAndExitThread. A host that unloads the library while a thread runs therefore only
// drops its own reference: the library stays mapped until the thread has ended, and its unload
// step then runs on that thread. Waiting for the thread inside the unload step would need the
// loader's lock, which the unloading thread holds, so it could never end.
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace platform {
namespace {

struct StartBlock {
    Thread::Routine routine;
    void* argument;
    HMODULE module;  // referenced for the thread's lifetime; null in a program
};

// The module this code is linked into: the library, or the program in a static link.
HMODULE own_module() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_module), &module);
    return module;
}

DWORD WINAPI thread_main(LPVOID parameter) {
    StartBlock block = *static_cast<StartBlock*>(parameter);
    delete static_cast<StartBlock*>(parameter);
    block.routine(block.argument);
    if (block.module) FreeLibraryAndExitThread(block.module, 0);
    return 0;
}

CRITICAL_SECTION* section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }

}  // namespace

bool Thread::start(Routine routine, void* argument, Thread& out) {
    auto* block = new (std::nothrow) StartBlock{routine, argument, nullptr};
    if (!block) return false;
    HMODULE module = own_module();
    // A program is never unloaded under its threads; only a library needs the reference.
    if (module && module != GetModuleHandleW(nullptr)) {
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&own_module),
                                &block->module))
            block->module = nullptr;
    }
    HANDLE h = CreateThread(nullptr, 0, thread_main, block, 0, nullptr);
    if (!h) {
        if (block->module) FreeLibrary(block->module);
        delete block;
        return false;
    }
    out = Thread();
    out.handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void Thread::wait() const {
    if (!handle_) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // A thread cannot wait for itself: when the library's unload step runs on the worker (its
    // FreeLibraryAndExitThread dropped the last reference), the thread is ending already.
    if (GetThreadId(h) != GetCurrentThreadId()) WaitForSingleObject(h, INFINITE);
}

void Thread::release() {
    if (handle_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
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

int64_t wall_clock_seconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // 100 ns ticks since 1601; the Unix epoch is 11644473600 s later.
    uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
}

}  // namespace platform
