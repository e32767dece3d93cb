// What the playback side of the graph object asks of its window side.
#pragma once

#include <gst/gst.h>

#include "platform/gst/filter_graph.h"

namespace platform::gst {

// From the bus's sync handler, on a streaming thread: answers the video sink's request for a
// window with the graph's picture window. True when the message was that request.
bool answer_window_request(FilterGraph& graph, GstMessage* message);

// On the caller's thread, from the calls a host polls: redraws the picture where the window
// system lost it (exposure).
void service_window(FilterGraph& graph);

}  // namespace platform::gst
