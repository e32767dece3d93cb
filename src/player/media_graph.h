// The operations the video and audio players share: opening a filter graph for a file and
// publishing its play state.
#pragma once

#include <initializer_list>
#include <optional>

#include "graph/com_ref.h"
#include "graph/graph.h"
#include "platform/media.h"

namespace player {

// One interface of a player's record: the identifier asked for and the field that holds it.
struct InterfaceSlot {
    const IID* iid;
    void** field;
};

// The open steps after CoInitialize: create the graph manager into graph_builder, query each slot
// in order, render the file. False at the first step that fails; the caller's record then
// releases what it holds.
bool build_media_graph(graph::ComRef<IGraphBuilder>& graph_builder, std::initializer_list<InterfaceSlot> slots,
                       const graph::WidePath& path);

// The one record of a player's open graph, or none. Never destroyed: the library's unload does
// not release COM interfaces; the script closes the graph.
template <class Graph>
std::optional<Graph>& graph_record() {
    static auto* record = new std::optional<Graph>;
    return *record;
}

// Publishes "Running", then the filter state ("Stopped", "Paused") and finally "Ended" when the
// completion event has come. A call that writes no out-value leaves "Running" standing and
// does not report "Ended".
void publish_play_state(IMediaControl* media_control, IMediaEvent* media_event, const char* name);

// get_Duration / get_CurrentPosition published with "%lf"; 0.000000 when the call wrote nothing.
void publish_duration(IMediaPosition* media_position, const char* name);
void publish_position(IMediaPosition* media_position, const char* name);

}  // namespace player
