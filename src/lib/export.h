// What each deliverable's export file needs: the export attribute and the host-boundary guard.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "plugin_binding.h"

#if defined(_WIN32)
#define PLUGIN_EXPORT extern "C" __declspec(dllexport)
#else
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace lib {

// A script function called before DLL_Init has no host to answer to: it does nothing and returns
// its failure value (1; DOPULLDOWN's is 0). No exception crosses into the host either: a script
// function that throws returns its failure value too.
template <typename Fn>
int32_t guarded(Fn fn, const ArgCell* cells, int32_t failure = 1) noexcept {
    if (!host::has_context()) return failure;
    try {
        return fn(cells);
    } catch (...) {
        return failure;
    }
}

}  // namespace lib
