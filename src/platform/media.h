// The COM and filter-graph names that the probe and the players call.
// On Windows they are the system's own (dshow.h); elsewhere our own declarations of the same shape.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <dshow.h>
#else
#include "platform/com/com.h"
#include "platform/com/dshow.h"
#endif

namespace platform {

// Makes the filter graph creatable before COM is used. Windows registers its own classes; on other
// systems the media backend registers its classes with our COM runtime (once, on the first call).
#ifdef _WIN32
inline void register_media_classes() {}
#else
void register_media_classes();
#endif

}  // namespace platform
