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

// Whether the filter graph answers a plain MPEG-1 or MPEG-2 video elementary stream from the
// stream's own headers, as ours on GStreamer does. Windows' own graph parses such a stream, and
// under Wine takes an interlaced stream's field rate for its frame rate and plays soft film without
// its repeated fields: there the probe answers from the headers itself.
#ifdef _WIN32
inline constexpr bool graph_reads_elementary_headers = false;
#else
inline constexpr bool graph_reads_elementary_headers = true;
#endif

}  // namespace platform
