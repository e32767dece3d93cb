// The playing time of a rendered file, where the duration query of the preroll does not give it
// or gives only an estimate.
//
// A video elementary stream is counted from its own headers, on a thread of its own beside the
// preroll. A program or transport stream's query is estimated from its clock references, so it
// is scanned instead, as is any file the query knows no duration for: parsed to its end without
// decoding.
#pragma once

#include <gst/gst.h>

#include <string>
#include <thread>

#include "probe/elementary_stream.h"

namespace platform::gst {

using probe::ElementaryTiming;

class StreamDuration {
public:
    // Starts the count of an elementary stream at once. Made before the preroll, which reads only
    // the start of the file.
    explicit StreamDuration(const std::string& name);
    // Joins the count however the rendering ends.
    ~StreamDuration();
    StreamDuration(const StreamDuration&) = delete;
    StreamDuration& operator=(const StreamDuration&) = delete;

    // Waits for the count of an elementary stream: what it read, or null for another file or a
    // stream the count refused.
    const ElementaryTiming* count();

    // After the preroll: the duration in nanoseconds (-1 when not known), from the count, the
    // scan, or else the query's answer. known: the query gave queried_ns (above 0).
    gint64 finish(bool known, gint64 queried_ns);

private:
    std::string name_;
    bool system_stream_ = false;
    ElementaryTiming timing_;
    bool counted_ = false;
    std::thread count_;
};

}  // namespace platform::gst
