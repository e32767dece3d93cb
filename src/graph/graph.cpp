/*
 * Stateless helpers that widen a path, sort render results into accepted and refused, and pair
 * COM's start and end through a flag the caller holds.
 */
#include "graph/graph.h"

#include <cstring>

namespace graph {

bool widen_path(const char* text, WidePath& path) {
    path.text[0] = '\0';
    path.wide[0] = 0;
    if (!text) return true;
    size_t n = std::strlen(text);
    if (n >= WidePath::capacity) return false;
    std::memcpy(path.text, text, n + 1);
    // The bound i <= n takes the terminator along. Without the unsigned step, byte 0xE9 would
    // become 0xFFE9 where char is signed, not 0x00E9.
    for (size_t i = 0; i <= n; ++i) path.wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    return true;
}

bool render_result_accepted(HRESULT result) {
    switch (result) {
        case S_OK:
        case VFW_S_DUPLICATE_NAME:
        case VFW_S_PARTIAL_RENDER:
        case VFW_S_VIDEO_NOT_RENDERED:
        case VFW_S_AUDIO_NOT_RENDERED:
            return true;
        default:
            return false;
    }
}

bool initialise_com() {
    platform::register_media_classes();
    HRESULT hr = CoInitialize(nullptr);
    return hr == S_OK || hr == S_FALSE;
}

void release_com(bool& initialised) {
    if (!initialised) return;
    initialised = false;
    CoUninitialize();
}

}  // namespace graph
