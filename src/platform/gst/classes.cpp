// The GStreamer backend's classes, registered with our COM runtime.
#include <mutex>

#include "platform/com/com_runtime.h"
#include "platform/gst/filter_graph.h"
#include "platform/media.h"

namespace platform {

void register_media_classes() {
    static std::once_flag once;
    std::call_once(once, [] { com::register_class(CLSID_FilterGraph, &gst::create_filter_graph); });
}

}  // namespace platform
