// The flags a thread names for its waits on pipes: the same on every system, kept per thread.
#include "platform/thread.h"

namespace platform {
namespace {

struct WaitFlags {
    const std::atomic<int32_t>* flags[2] = {nullptr, nullptr};
    bool given_up = false;
};
thread_local WaitFlags wait_flags;

}  // namespace

void set_wait_flags(const std::atomic<int32_t>* first, const std::atomic<int32_t>* second) {
    wait_flags = {{first, second}, false};
}

bool wait_flag_set() {
    for (const auto* flag : wait_flags.flags)
        if (flag && flag->load() != 0) return true;
    return false;
}

void give_up_wait() { wait_flags.given_up = true; }

bool wait_given_up() { return wait_flags.given_up; }

}  // namespace platform
