// Owning references to GStreamer and GLib objects kept as members: released once, when their
// owner goes or resets them. Locals use g_autoptr instead.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace platform::gst {

template <auto release>
struct Releaser {
    template <class T>
    void operator()(T* pointer) const {
        release(pointer);
    }
};

// A reference to a GstObject (an element, a bus, a pad).
template <class T>
using ObjectRef = std::unique_ptr<T, Releaser<gst_object_unref>>;

using ErrorRef = std::unique_ptr<GError, Releaser<g_error_free>>;

// Takes over a newly made object: its floating reference becomes ours. Null stays null.
template <class T>
ObjectRef<T> adopt(T* floating) {
    return ObjectRef<T>(floating ? static_cast<T*>(gst_object_ref_sink(floating)) : nullptr);
}

}  // namespace platform::gst
