// What each deliverable's export file needs: the export attribute and the host-boundary guard.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace lib {

// No exception crosses into the host: a script function that throws returns 1.
template <typename Fn>
int32_t guarded(Fn fn, const ArgCell* cells) noexcept {
    try {
        return fn(cells);
    } catch (...) {
        return 1;
    }
}

}  // namespace lib
