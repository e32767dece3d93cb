// What a graph that is only read learns of a plain MPEG-1 or MPEG-2 video elementary stream from
// the stream's own headers, without a preroll: the framework's decoders can spin for a minute on
// a stream of empty pictures before they give up, and the headers say what the preroll would find.
//
// The values are the ones the preroll's parser and decoder report: the first sequence's size,
// frame rate and pixel shape. What the headers cannot settle alike (a frame rate extension, a
// display extension, reserved codes, no decoder installed) is left to the preroll.
#pragma once

#include "probe/elementary_stream.h"
#include "platform/gst/filter_graph.h"

namespace platform::gst {

using probe::ElementaryTiming;
using probe::FirstSequence;

enum class HeaderAnswer {
    answered,           // facts filled in (all but the duration)
    nothing_to_decode,  // pictures without a single slice: no decoder shows anything of them
    ask_the_framework,  // the preroll decides; facts untouched
};

HeaderAnswer answer_from_headers(const ElementaryTiming& timing, FilterGraph::Facts& facts);

}  // namespace platform::gst
